// Names of developed files beside the edited one: "<stem><suffix>.<ext>", then
// "<stem><suffix> 2.<ext>", "<stem><suffix> 3.<ext>" and so on.
#pragma once

#include <QtCore/QString>

namespace fq {

// The first name of the series for which no file exists, in the edited file's folder. Only
// chosen, not reserved: the writers publish without replacing and move on along the series.
QString developedURLWithSuffix(
    const QString &editedPath, const QString &suffix, const QString &extension);

// The series a chosen developed name belongs to, from that name on: index 0 is chosenPath itself;
// index i is the name numbered i further ("x_dev.tif" → "x_dev 2.tif"; "x_dev 2.tif" →
// "x_dev 3.tif").
QString developedNameAfter(const QString &chosenPath, int index);

} // namespace fq
