/*
 * Connects the colour wheels' model to the general grading palette. The base class receives the
 * palette's title, identifier, anchor and size, and reaches the model only through the functions
 * handed to it here.
 */
#include "palettes/FQColorWheelsPalette.h"

#include "palettes/ZUNOColorWheelsPaletteView.h"
#include "palettes/ZUNOColorWheelsVM.h"

namespace fq {

// The functions capture the argument's address because m_model is not set until the base class is
// built. The model must outlive the palette.
FQColorWheelsPalette::FQColorWheelsPalette(ZUNOColorWheelsVM &model, QObject *parent)
    : FQGradingPalette({ QStringLiteral("Color Grading"), QStringLiteral("FQPalette.ColorGrading"), FQPaletteAnchor::bottomCenter,
                           712, 240 },
          {
              [model = &model] { model->flushPendingCommit(); },
              [model = &model](auto begin, auto live, auto commit) {
                  model->bind(std::move(begin), std::move(live), std::move(commit));
              },
              [model = &model](const std::vector<float> &values) { model->load(values); },
              [model = &model] { return colorWheelsToFlatValues(model->snapshot()); },
              [model = &model]() -> QWidget * { return new ZUNOColorWheelsPaletteRoot(*model); },
          },
          parent)
    , m_model(&model)
{
}

FQColorWheelsPalette &FQColorWheelsPalette::shared()
{
    static auto *palette = new FQColorWheelsPalette(ZUNOColorWheelsVM::shared());
    return *palette;
}

} // namespace fq
