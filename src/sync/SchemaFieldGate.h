// Record fields the server's schema refuses: read out of the failure's text (names of letters,
// digits and "_" only), remembered under "TWSchemaFieldsMissingInProduction", left out of every
// later folder, asset and proxy record, and the photos sent without them noted in
// "schema-gate-deferred.txt" so that the next start sends them again in full.
#pragma once

#include "platform/cloud/CloudError.h"

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <functional>
#include <optional>

namespace fq {

class SchemaFieldGate
{
public:
    SchemaFieldGate() = delete;

    struct Field {
        std::optional<QString> recordType; // none: refused in every record type
        QString name;

        QString text() const { return recordType ? *recordType + u'.' + name : name; }
        bool operator==(const Field &) const = default;
    };

    struct Deferred {
        QSet<Field> fields;
        QList<QUuid> assetIDs;
        qint64 pendingMask = 0; // 1 record, 17 with the search fields
    };

    static inline const QString defaultsKey = QStringLiteral("TWSchemaFieldsMissingInProduction");
    static inline const QString deferredFileName = QStringLiteral("schema-gate-deferred.txt");
    static const QSet<QString> &gatedRecordTypes();
    static const QStringList &searchFieldNames();

    static QString errorText(const CloudError &error);
    static QList<Field> parseFields(const QString &text);
    // The fields not held before, now remembered and stored.
    static QList<Field> remember(const QList<Field> &fields);
    // Writes the record through the writer, leaving out the refused fields of its type; the sorted
    // names left out.
    static QStringList strip(CloudRecord &record, const std::function<void(CloudRecord &)> &writer);
    // Notes an asset sent without some fields (takes the gate's lock itself).
    static void recordDeferred(const QUuid &assetID);
    // Forgets what was learned and hands back the noted photos; once per process, at activation.
    static Deferred takeDeferred();

    // The folder the deferred list lives in (the sync folder unless a test names another); forgets
    // the refused set and closes the list.
    static void resetForTesting(const QString &directory);

private:
    static QSet<Field> missingFields();
    static QStringList encodeFields(const QSet<Field> &fields);
};

inline size_t qHash(const SchemaFieldGate::Field &field, size_t seed = 0)
{
    return qHashMulti(seed, field.recordType.value_or(QString()), field.recordType.has_value(), field.name);
}

} // namespace fq
