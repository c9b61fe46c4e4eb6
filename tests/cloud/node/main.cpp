// The cloud test node: JSON lines of commands on standard input, one JSON line of answer each on
// standard output (see CloudNode.h). Log lines go to standard error.
#include "cloud/node/CloudNode.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonDocument>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    fq::testing_support::CloudNode node;
    std::string line;
    while (std::getline(std::cin, line)) {
        QJsonParseError error;
        const QJsonDocument command = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        if (!command.isObject()) {
            std::printf("{\"ok\":false,\"error\":12,\"message\":\"not a JSON object\"}\n");
        } else if (command.object().value(QStringLiteral("cmd")).toString() == u"quit") {
            break;
        } else {
            std::printf("%s\n", QJsonDocument(node.handle(command.object())).toJson(QJsonDocument::Compact).constData());
        }
        std::fflush(stdout);
    }
    return 0;
}
