// People of the cloud layer: a user's identity (record name, name, the e-mail address and phone
// number by which others find them) and one participant of a share.
#pragma once

#include <QtCore/QLocale>
#include <QtCore/QString>

#include <optional>

namespace fq {

struct PersonNameComponents {
    QString namePrefix;
    QString givenName;
    QString middleName;
    QString familyName;
    QString nameSuffix;
    QString nickname;

    bool isEmpty() const;
    // The name without nickname in the locale's customary order: "Prefix Given Middle Family
    // Suffix", or family name first where the locale's language writes it so (Chinese, Japanese
    // and Korean without a space between names in their own scripts).
    QString formatted(const QLocale &locale = QLocale()) const;

    bool operator==(const PersonNameComponents &) const = default;
};

struct CloudUserIdentity {
    std::optional<QString> userRecordName;
    std::optional<PersonNameComponents> nameComponents;
    // The look-up information; both absent when there is none.
    std::optional<QString> lookupEmailAddress;
    std::optional<QString> lookupPhoneNumber;

    bool operator==(const CloudUserIdentity &) const = default;
};

struct CloudShareParticipant : CloudUserIdentity {
    // The numbers are the cloud service's own.
    enum class Role { Unknown = 0, Owner = 1, PrivateUser = 3, PublicUser = 4 };
    enum class Permission { Unknown = 0, None = 1, ReadOnly = 2, ReadWrite = 3 };
    enum class AcceptanceStatus { Unknown = 0, Pending = 1, Accepted = 2, Removed = 3 };

    Role role = Role::Unknown;
    Permission permission = Permission::Unknown;
    AcceptanceStatus acceptanceStatus = AcceptanceStatus::Unknown;

    bool operator==(const CloudShareParticipant &) const = default;
};

} // namespace fq
