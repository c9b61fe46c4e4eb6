// A link shown whole: wrapped anywhere (a link has no spaces to wrap at), as tall as its lines,
// selectable, and copied exactly as it is.
#pragma once

#include <QtWidgets/QTextEdit>

namespace fq {

class WrappedLinkText : public QTextEdit
{
    Q_OBJECT
public:
    explicit WrappedLinkText(QWidget *parent = nullptr);

    void setLink(const QString &link);
    QString link() const { return toPlainText(); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fitHeight();
};

} // namespace fq
