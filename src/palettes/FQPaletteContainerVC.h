// The rounded, translucent dark background of a chromed palette, holding its chrome.
#pragma once

#include <QtWidgets/QWidget>

namespace fq {

class FQPaletteChromeView;

class FQPaletteContainerVC : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kCornerRadius = 9;

    explicit FQPaletteContainerVC(FQPaletteChromeView *chrome, QWidget *parent = nullptr);

    FQPaletteChromeView *chrome() const { return m_chrome; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    FQPaletteChromeView *m_chrome;
};

} // namespace fq
