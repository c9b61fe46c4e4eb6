/*
 * Supplies the grading palette with its title, size and anchor and with adapters that forward to
 * the HSL curves model; the gesture and panel logic stays in the base class.
 */
#include "palettes/FQHSLCurvesPalette.h"

#include "palettes/ZUNOHSLCurvesPaletteView.h"
#include "palettes/ZUNOHSLCurvesVM.h"

namespace fq {

// The adapters capture the model's address themselves because the base destructor still calls them
// after m_model is gone. The model must therefore outlive the palette.
FQHSLCurvesPalette::FQHSLCurvesPalette(ZUNOHSLCurvesVM &model, QObject *parent)
    : FQGradingPalette({ QStringLiteral("HSL Curves"), QStringLiteral("FQPalette.HSLCurves"), FQPaletteAnchor::topRight,
                           460, 250 },
          {
              [model = &model] { model->closeGesture(); },
              [model = &model](auto begin, auto live, auto commit) {
                  model->bind(std::move(begin), std::move(live), std::move(commit));
              },
              [model = &model](const std::vector<float> &values) { model->load(values); },
              [model = &model] { return model->flatValues(); },
              [model = &model]() -> QWidget * { return new ZUNOHSLCurvesPaletteRoot(*model); },
          },
          parent)
    , m_model(&model)
{
}

FQHSLCurvesPalette &FQHSLCurvesPalette::shared()
{
    // Created on the first call and deliberately left on the heap, so no destructor runs during
    // static teardown.
    static auto *palette = new FQHSLCurvesPalette(ZUNOHSLCurvesVM::shared());
    return *palette;
}

} // namespace fq
