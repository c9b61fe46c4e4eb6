// The HSL-curves palette: the six HSL curves of the key editor window.
#pragma once

#include "palettes/FQGradingPalette.h"

namespace fq {

class ZUNOHSLCurvesVM;

class FQHSLCurvesPalette : public FQGradingPalette
{
    Q_OBJECT

public:
    explicit FQHSLCurvesPalette(ZUNOHSLCurvesVM &model, QObject *parent = nullptr);

    // The palette of the process, over ZUNOHSLCurvesVM::shared(); never released.
    static FQHSLCurvesPalette &shared();

    ZUNOHSLCurvesVM &model() const { return *m_model; }

private:
    ZUNOHSLCurvesVM *m_model;
};

} // namespace fq
