// Where the on-device engines find the models the user installs: no package ships a classifier
// network or a language model, so each is read from one folder under the program's data folder.
#pragma once

#include <QtCore/QString>

namespace fq {

// "~/.local/share/Fenquill/models": the classifier network with its labels, and the language model.
// Tests move it with AppPaths::setRootForTesting like every other data path.
QString onDeviceModelsFolder();

} // namespace fq
