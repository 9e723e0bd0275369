// CStrataPropPage: the control's single property page, "General", with a placeholder text.
#pragma once

#include <com/util.h>

namespace strata {

class CStrataPropPage : public com::RefCounted<com::IQtPropertyPage> {
public:
    CStrataPropPage();
    com::HRESULT QueryInterface(const com::IID& iid, void** out) override;
    com::HRESULT GetCaption(com::BSTR* caption) override;
    com::HRESULT CreatePage(QWidget* parent, QWidget** page) override;

private:
    ~CStrataPropPage() override;
};

} // namespace strata
