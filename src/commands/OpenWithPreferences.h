// Which application opens or edits a file: the user's choice per file family.
#pragma once

#include <QtCore/QString>

namespace fq {

class OpenWithPreferences
{
public:
    OpenWithPreferences() = delete;

    struct EditTarget {
        enum class Kind { Application, SystemDefault, Fenquill };
        Kind kind = Kind::Fenquill;
        QString applicationURL; // the chosen application's desktop entry, for Application
        QString applicationName; // its display name
    };

    // The edit target for the file's family; this program's own editor without a stored choice.
    static EditTarget editTarget(const QString &fileURL);
    // "Edit in %1" with the chosen application's name, or "Open in Default App".
    static QString editMenuTitle(const QString &fileURL);
};

} // namespace fq
