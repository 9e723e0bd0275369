// CStrataPropPage: the control's single property page, "General", with a placeholder text.
#pragma once

#include <com/com.h>

#include <atomic>

namespace strata {

class CStrataPropPage : public com::IQtPropertyPage {
public:
    CStrataPropPage();
    com::HRESULT QueryInterface(const com::IID& iid, void** out) override;
    com::ULONG AddRef() override { return ++refs_; }
    com::ULONG Release() override;
    com::HRESULT GetCaption(com::BSTR* caption) override;
    com::HRESULT CreatePage(QWidget* parent, QWidget** page) override;

private:
    ~CStrataPropPage();
    std::atomic<com::ULONG> refs_{0};
};

} // namespace strata
