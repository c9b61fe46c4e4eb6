// The toolbar's search field: a text box whose pauses in typing, Return, Escape and focus reach
// the search pipeline through the field's coordinator; it widens while it has the focus.
#pragma once

#include "search/SearchFieldView.h"

#include <QtWidgets/QLineEdit>

#include <memory>

class QVariantAnimation;

namespace fq {

class GridSearchField;

// Main thread.
class SearchLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    static constexpr int narrowWidth = 180;
    static constexpr int wideWidth = 260;
    static constexpr int fieldHeight = 22;
    static constexpr int widthAnimationMs = 120;

    explicit SearchLineEdit(QWidget *parent = nullptr);
    ~SearchLineEdit() override;

    // The pipeline the text goes to; until then typing searches nothing.
    void setPipeline(GridSearchField *pipeline);
    GridSearchField *pipeline() const { return m_pipeline; }

protected:
    bool event(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void animateWidth(bool focused);

    GridSearchField *m_pipeline = nullptr;
    std::unique_ptr<SearchFieldView::Coordinator> m_coordinator;
    QVariantAnimation *m_widthAnimation = nullptr;
};

} // namespace fq
