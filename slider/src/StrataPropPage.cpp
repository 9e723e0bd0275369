/*
 * Implements the control's property page object. Construction and destruction report to the
 * application's object count. QueryInterface answers only for IUnknown and IQtPropertyPage. The
 * page is a plain widget titled "General" with one label at (10, 10).
 */
#include "StrataPropPage.h"

#include "StrataApp.h"

#include <QLabel>
#include <QWidget>

using namespace com;

namespace strata {

CStrataPropPage::CStrataPropPage() {
    TheApp().ObjectCreated();
}

CStrataPropPage::~CStrataPropPage() {
    TheApp().ObjectDestroyed();
}

HRESULT CStrataPropPage::QueryInterface(const IID& iid, void** out) {
    return AnswerQuery(static_cast<IQtPropertyPage*>(this), iid,
                       {IID_IUnknown, IID_IQtPropertyPage}, out);
}

// The caption string is allocated for the caller; a failed allocation is returned as out of
// memory.
HRESULT CStrataPropPage::GetCaption(BSTR* caption) {
    if (!caption) return E_POINTER;
    *caption = SysAllocString("General");
    return *caption ? S_OK : E_OUTOFMEMORY;
}

// The label is a child of the new widget, and the widget gets the given parent, so Qt's parent
// ownership decides when they are deleted.
HRESULT CStrataPropPage::CreatePage(QWidget* parent, QWidget** page) {
    if (!page) return E_POINTER;
    auto* w = new QWidget(parent);
    w->setWindowTitle("General");
    auto* text = new QLabel("TODO: Strata Control ", w);
    text->move(10, 10);
    *page = w;
    return S_OK;
}

} // namespace strata
