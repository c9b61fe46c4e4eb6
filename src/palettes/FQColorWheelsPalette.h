// The colour-grading palette: four colour wheels and three tonal zones of the key editor window.
#pragma once

#include "palettes/FQGradingPalette.h"

namespace fq {

class ZUNOColorWheelsVM;

class FQColorWheelsPalette : public FQGradingPalette
{
    Q_OBJECT

public:
    explicit FQColorWheelsPalette(ZUNOColorWheelsVM &model, QObject *parent = nullptr);

    // The palette of the process, over ZUNOColorWheelsVM::shared(); never released.
    static FQColorWheelsPalette &shared();

    ZUNOColorWheelsVM &model() const { return *m_model; }

private:
    ZUNOColorWheelsVM *m_model;
};

} // namespace fq
