// The windows of galleries shared with the user: one per share zone.
#pragma once

#include "librarykit/CloudShareMetadata.h"

#include <QtCore/QObject>
#include <QtCore/QStringList>

namespace fq {

// Main thread.
class SharedGalleryWindowController : public QObject
{
    Q_OBJECT
public:
    static SharedGalleryWindowController &shared();

    // Opens the received gallery of the share, or brings its open window forward.
    static void open(const CloudShareMetadata &metadata);

    // Zone names with an open gallery, in opening order.
    const QStringList &openZoneNames() const { return m_openZones; }
    void closeForTesting() { m_openZones.clear(); }

Q_SIGNALS:
    // `alreadyOpen`: the window existed and was brought forward.
    void galleryShown(const QString &zoneName, bool alreadyOpen);

private:
    void show(const CloudShareMetadata &metadata);
    QStringList m_openZones;
};

} // namespace fq
