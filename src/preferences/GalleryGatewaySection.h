// The gallery gateway part of the cloud-library pane: the address that links to web galleries
// are made of (the gateway's public page), how the gateway is started, and, while the address is
// this computer's own, that such links open nowhere else.
#pragma once

#include <QtWidgets/QWidget>

class QLabel;
class QLineEdit;

namespace fq {

class GalleryGatewaySection : public QWidget
{
    Q_OBJECT
public:
    explicit GalleryGatewaySection(QWidget *parent);

    QLineEdit *addressField() const { return m_address; }
    QLabel *statusLine() const { return m_status; }
    // Keeps what the field holds: an http or https address, or nothing for the default.
    void apply();

private:
    void refresh();

    QLineEdit *m_address = nullptr;
    QLabel *m_status = nullptr;
};

} // namespace fq
