// The editor view's QPainter drawing; see RawPanelPainter.h.
#include "editor/RawPanelPainter.h"

#include "editor/FQRawSliderSpecs.h"
#include "editor/RawCropGeometry.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cmath>

namespace fq {

namespace {

const QColor kPanelBackground(28, 28, 28);
// Also the resting face of the panel's row buttons and pop-ups, so changing it recolours more than
// the dividing lines.
const QColor kSeparator(48, 48, 48);
const QColor kPressed(72, 72, 72);
const QColor kBright(226, 226, 226);
const QColor kDim(140, 140, 140);
// FQDrawButton's primary fill and the crop handles spell out this same colour as literals, so a
// change here has to be repeated there.
const QColor kAccent(255, 204, 0);
const QColor kTrack(58, 58, 58);
const QColor kOutline(90, 90, 90);
const QColor kCheckMark(20, 20, 20);
const QColor kKnob(232, 232, 232);
const QColor kPreviewName(235, 80, 70);
const QColor kBadge(235, 235, 235);
const QColor kListFace(38, 38, 38);
const QColor kToolButton(48, 48, 48);

// 72 dots per inch: a point is a unit of the view.
constexpr int kDotsPerMeter = 2835;

// QRectF takes a width and height where FQRect exposes edges, so the last two arguments are sizes
// and not right and bottom.
QRectF qrect(const FQRect &r)
{
    return QRectF(r.left, r.top, r.width(), r.height());
}

// fillPath leaves the painter's pen and brush alone, so no save and restore is needed here.
void fillRounded(QPainter &p, const FQRect &r, float radius, const QColor &color)
{
    QPainterPath path;
    path.addRoundedRect(qrect(r), radius, radius);
    p.fillPath(path, color);
}

// The stroke is centred on the rectangle's edge. Callers wanting a 1-unit line inside a face inset
// it by 0.5 first: an edge at 10 becomes 10.5 and the line covers 10 to 11.
void strokeRounded(QPainter &p, const FQRect &r, float radius, const QColor &color, float width)
{
    p.save();
    p.setPen(QPen(color, width));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(qrect(r), radius, radius);
    p.restore();
}

void fillRect(QPainter &p, const FQRect &r, const QColor &color)
{
    p.fillRect(qrect(r), color);
}

// Puts the baseline a little below the middle so the letters look vertically centred: at size 12
// it lies 4.32 under the centre. fontSize must match the font the text is drawn with.
float baselineOf(const FQRect &r, float fontSize)
{
    return r.centerY() + 0.36f * fontSize;
}

// Whether a body element between top and bottom shows in the viewport.
bool inViewport(const FQRect &viewport, float top, float bottom)
{
    return !(bottom < viewport.top) && !(top > viewport.bottom);
}

// Sizes the symbol from the button's width: the ring's radius e is a quarter of it. The centre
// sits slightly low because the stem rises above the ring.
void drawPowerSymbol(QPainter &p, const FQRect &r, const QColor &color)
{
    const float c = r.centerX(), e = r.width() * 0.25f, cy = r.centerY() + 0.18f * e;
    QPainterPath path;
    const QRectF oval(c - e, cy - e, 2 * e, 2 * e);
    // Qt measures angles anticlockwise from three o'clock. Starting at 55° and sweeping 290°
    // clockwise ends at 125°, which leaves a 70° gap around the top for the stem. arcMoveTo keeps
    // arcTo from drawing a line to the start of the arc.
    path.arcMoveTo(oval, 55);
    path.arcTo(oval, 55, -290);
    path.moveTo(c, cy - 1.5f * e);
    path.lineTo(c, cy - 0.1f * e);
    p.save();
    QPen pen(color, 1.4);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.restore();
}

void drawParametersSymbol(QPainter &p, const FQRect &r, const QColor &color)
{
    const float d = r.width() * 0.24f;
    // Knob positions as fractions of the line's length, one for each of the three lines.
    const float knobs[3] = { 0.35f, 0.65f, 0.48f };
    p.save();
    QPen pen(color, 1.4);
    pen.setCapStyle(Qt::RoundCap);
    for (int k = 0; k < 3; ++k) {
        const float y = r.top + r.height() * (0.3f + 0.2f * float(k));
        // The pen is set again on each pass because the knob below is filled with no pen.
        p.setPen(pen);
        p.drawLine(QPointF(r.left + d, y), QPointF(r.right - d, y));
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(r.left + d + (r.width() - 2 * d) * knobs[k], y), 2.2, 2.2);
    }
    p.restore();
}

// The tick is laid out in fixed units from the box's edges and does not scale with it, so a
// different box size needs new offsets. The label's baseline assumes a 12-point font.
void drawCheckRow(QPainter &p, const FQRect &box, const QString &label, bool on, const QFont &font)
{
    fillRounded(p, box, 3, on ? kAccent : kTrack);
    if (on) {
        QPainterPath mark;
        mark.moveTo(box.left + 3.2f, box.centerY() + 0.4f);
        mark.lineTo(box.left + 5.6f, box.bottom - 3.8f);
        mark.lineTo(box.right - 3, box.top + 4);
        p.save();
        QPen pen(kCheckMark, 1.8);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(mark);
        p.restore();
    } else {
        strokeRounded(p, box.inset(0.5f, 0.5f), 3, kOutline, 1);
    }
    FQDrawText(p, label, font, on ? kBright : kDim, false, box.right + 10, baselineOf(box, 12));
}

// Draws a name, a button holding the current value and a power button. active brightens both texts
// and gives the button and power symbol the accent, while the two pressed flags change the faces
// alone.
void drawPanelRow(QPainter &p, const FQRect &row, const FQRect &button, const FQRect &power,
    const QString &label, const QString &value, bool active, bool pressed, bool powerPressed,
    const QFont &labelFont, const QFont &captionFont)
{
    const QColor text = active ? kBright : kDim;
    FQDrawText(p, label, labelFont, text, false, row.left + 16, baselineOf(row, 12));
    fillRounded(p, button, 5, pressed ? kPressed : kSeparator);
    if (active)
        strokeRounded(p, button.inset(0.5f, 0.5f), 5, kAccent, 1);
    // The 18 units held back are the 9-unit text margin on both sides. The 10.5 in the baseline is
    // the size of the caption font that drawBody passes in.
    FQDrawText(p, FQEllipsize(value, captionFont, button.width() - 18), captionFont, text, false,
        button.left + 9, baselineOf(button, 10.5f));
    fillRounded(p, power, 5, powerPressed ? kPressed : kSeparator);
    drawPowerSymbol(p, power, active ? kAccent : kDim);
}

// A pop-up row: its caption above, its face, the accent outline when outlined, and its text.
void drawPopUp(QPainter &p, const FQRect &caption, const FQRect &row, const QString &captionText,
    const QString &text, bool pressed, bool outlined, const QColor &textColor, float textInset,
    const QFont &labelFont, const QFont &captionFont)
{
    // The caption's baseline is the bottom edge of its rectangle, not its middle as for the row
    // text.
    FQDrawText(p, captionText, captionFont, kDim, false, caption.left, caption.bottom);
    fillRounded(p, row, 5, pressed ? kPressed : kSeparator);
    if (outlined)
        strokeRounded(p, row.inset(0.5f, 0.5f), 5, kAccent, 1);
    // textInset is the total width withheld, not the left margin, which is fixed at 10. An inset
    // of 20 leaves 10 on the right; the profile row passes 34 to leave 24 there for its triangle.
    FQDrawText(p, FQEllipsize(text, labelFont, row.width() - textInset), labelFont, textColor,
        false, row.left + 10, baselineOf(row, 12));
}

// One index i selects the spec, the value, the row and the track, so those four arrays must keep
// the same order.
void drawSlider(QPainter &p, const FQRawEditState &s, const FQRawLayout &l, int i,
    const QFont &labelFont, const QFont &valueFont)
{
    const FQRawSliderSpec &spec = FQRawSliderSpecs()[std::size_t(i)];
    const float v = s.adjust[std::size_t(i)];
    const FQRect &row = l.sliderRows[std::size_t(i)];
    const FQRect &track = l.sliderTracks[std::size_t(i)];
    const float baseline = baselineOf(row, 12);
    FQDrawText(p, QString::fromLatin1(spec.label), labelFont, kBright, false, row.left + 16, baseline);
    // Values within 0.0001 of the default count as unchanged, so tiny float differences do not
    // light the number up.
    const bool atDefault = std::fabs(v - spec.defaultValue) < 0.0001f;
    FQDrawText(p, FQSliderValueText(i, v), valueFont, atDefault ? kDim : kAccent, true,
        row.right - 16, baseline);
    fillRounded(p, track, 2, kTrack);
    // Maps a value linearly onto the track: with a range of -1 to 1 and a track from 100 to 300, 0
    // lands at 200 and 0.5 at 250. The spec's range must not be empty, and a value outside it
    // lands beyond the track's ends.
    const auto px = [&](float u) {
        return track.left + (u - spec.minimum) / (spec.maximum - spec.minimum) * track.width();
    };
    const float a = px(v), b = px(spec.defaultValue);
    // The bar runs between the default and the value in either direction, hence the min and max.
    // With a default of 0 and a value of -0.5 on that track it spans 150 to 200; at the default it
    // has no width.
    fillRounded(p, { std::min(a, b), track.top, std::max(a, b), track.bottom }, 2, kAccent);
    // The default's tick goes over the bar but under the knob, so the knob hides it when the value
    // is at its default.
    fillRect(p, { b - 0.5f, track.top - 3, b + 0.5f, track.bottom + 3 }, kOutline);
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(s.dragIndex == i ? kAccent : kKnob);
    p.drawEllipse(QPointF(a, track.centerY()), 6, 6);
    p.restore();
}

// Domain 0 and unknown numbers read as sRGB; drawBody dims its line for the same values.
QString lutDomainName(int domain)
{
    switch (domain) {
    case 1: return QStringLiteral("Linear");
    case 2: return QStringLiteral("Log");
    case 3: return QStringLiteral("ACEScct");
    default: return QStringLiteral("sRGB");
    }
}

void drawHeader(QPainter &p, const FQRawEditState &s, const FQRawLayout &l)
{
    const QFont title = FQInterfaceFont(13);
    FQDrawText(p, s.fileName, title, s.fileNameIsPreview ? kPreviewName : kBright, false,
        l.panel.left + 16, 24);
    // The badge needs both the deep colour and the EDR state; one of them alone does not show it.
    if (s.deepColorActive && s.edrActive) {
        const QFont badgeFont = FQInterfaceFont(9);
        const float n = FQTextWidth(s.fileName, title);
        const float w = FQTextWidth(QStringLiteral("HDR"), badgeFont);
        const float left = l.panel.left + 16 + n + 8;
        const FQRect badge { left, 13.5f, left + w + 10, 26.5f };
        // The badge follows the measured file name, so a long name pushes it right. It is left out
        // whole if it would enter the 16-unit margin: with the panel at 0, a 100-wide name and a
        // 20-wide "HDR", it spans 124 to 154 and needs a panel at least 170 wide.
        if (badge.right <= l.panel.right - 16) {
            fillRounded(p, badge, 3.5f, kBadge);
            FQDrawText(p, QStringLiteral("HDR"), badgeFont, Qt::black, false,
                badge.centerX() - w / 2, badge.bottom - 3.5f);
        }
    }
    const FQRect preset = FQHeaderPresetRect(l, FQTextWidth(s.presetLabel, title));
    // Being pressed wins over the preset state. The colour depends on presetName while the text is
    // presetLabel, so the label can show text in the dim colour when no preset is set.
    const QColor color
        = s.pressedButton == 20 ? kBright : (s.presetName.isEmpty() ? kDim : kAccent);
    const QString text = FQEllipsize(s.presetLabel, title, preset.width() - 10);
    FQDrawText(p, text, title, color, false, preset.left, 42);
    // The triangle is placed after the shortened text, so it stays beside the dots when the label
    // is cut.
    const float x = preset.left + FQTextWidth(text, title) + 5;
    QPainterPath triangle;
    triangle.moveTo(x, 39);
    triangle.lineTo(x + 7, 39);
    triangle.lineTo(x + 3.5f, 43.5f);
    triangle.closeSubpath();
    p.fillPath(triangle, color);
    FQDrawHeaderTools(p, s, l);
    fillRect(p, { l.panel.left, 55, l.panel.right, 56 }, kSeparator);
}

// Draws the scrolling part of the panel from rectangles the layout has already placed. Elements
// out of view are skipped to save work, and the clip cuts those that are partly in view.
void drawBody(QPainter &p, const FQRawEditState &s, const FQRawLayout &l)
{
    const QFont label = FQInterfaceFont(12);
    const QFont caption = FQInterfaceFont(10.5f);
    const FQRect &vp = l.panelViewport;
    p.save();
    p.setClipRect(qrect(vp));
    for (int i = 0; i < kRawSliderCount; ++i) {
        const FQRect &row = l.sliderRows[std::size_t(i)];
        // A zero rectangle means the layout gave this slider no row, and it must be tested
        // separately because its zero coordinates could still pass the viewport test.
        if (FQRawSliderHidden(i) || row.isZero() || !inViewport(vp, row.top, row.bottom))
            continue;
        drawSlider(p, s, l, i, label, caption);
    }
    // Neutral wheels count as inactive even when enabled, so the row lights up once grading would
    // change something.
    if (!l.colorGradingRow.isZero() && inViewport(vp, l.colorGradingRow.top, l.colorGradingRow.bottom))
        drawPanelRow(p, l.colorGradingRow, l.colorGradingOpen, l.colorGradingPower,
            QStringLiteral("Color grading"), s.colorGradingSummary,
            s.wheelsEnabled && !FQColorWheelsAreNeutral(s.wheels), s.pressedButton == 21,
            s.pressedButton == 23, label, caption);
    if (!l.hslCurvesRow.isZero() && inViewport(vp, l.hslCurvesRow.top, l.hslCurvesRow.bottom))
        drawPanelRow(p, l.hslCurvesRow, l.hslCurvesOpen, l.hslCurvesPower,
            QStringLiteral("HSL curves"), s.hslCurvesSummary, s.hslOn && s.hslEnabled,
            s.pressedButton == 22, s.pressedButton == 24, label, caption);
    // The labels do not match the field names: "Film simulation" shows printSimulation and "Print
    // simulation" shows cmykSimulation. The tuples hold references to the layout's rectangles but
    // take copies of the label and the flag.
    const std::tuple<const FQRect &, const FQRect &, QString, bool> checks[] = {
        { l.preserveHighlightsRow, l.preserveHighlightsBox, QStringLiteral("Preserve highlights"),
            s.preserveHighlights },
        { l.preserveColorsRow, l.preserveColorsBox, QStringLiteral("Preserve colors"),
            s.preserveColors },
        { l.filmSimulationRow, l.filmSimulationBox, QStringLiteral("Film simulation"),
            s.printSimulation },
        { l.printSimulationRow, l.printSimulationBox, QStringLiteral("Print simulation"),
            s.cmykSimulation },
        { l.denoiseRow, l.denoiseBox, QStringLiteral("Denoise"), s.denoise },
    };
    for (const auto &[row, box, text, on] : checks)
        if (inViewport(vp, row.top, row.bottom))
            drawCheckRow(p, box, text, on, label);

    // Tested from the caption's top to the row's bottom, so the pair is still drawn when just one
    // of them is in view.
    if (inViewport(vp, l.presetCaption.top, l.presetRow.bottom)) {
        const bool has = !s.presetName.isEmpty();
        drawPopUp(p, l.presetCaption, l.presetRow, QStringLiteral("Preset"),
            has ? s.presetName : QStringLiteral("None"), s.pressedButton == 18, has,
            has ? kBright : kDim, 20, label, caption);
    }
    if (inViewport(vp, l.lutCaption.top, l.lutRow.bottom)) {
        // The outline says a LUT is loaded and the bright text and lit power symbol say it is
        // applied. Switching it off therefore keeps the outline and dims the rest.
        const bool on = s.haveLUTImage && s.lutEnabled;
        drawPopUp(p, l.lutCaption, l.lutRow, QStringLiteral("LUT (Alt+click removes)"),
            s.lutName.isEmpty() ? QStringLiteral("None") : s.lutName, s.pressedButton == 10,
            s.haveLUTImage, on ? kBright : kDim, 20, label, caption);
        fillRounded(p, l.lutPower, 5, s.pressedButton == 19 ? kPressed : kSeparator);
        drawPowerSymbol(p, l.lutPower, on ? kAccent : kDim);
    }
    if (inViewport(vp, l.lutDomainRow.top, l.lutDomainRow.bottom))
        FQDrawText(p, QStringLiteral("LUT domain: ") + lutDomainName(s.lutDomain), caption,
            s.lutDomain >= 1 && s.lutDomain <= 3 ? kAccent : kDim, false, l.lutDomainRow.left + 16,
            baselineOf(l.lutDomainRow, 10.5f));
    // The identifier decides whether a plug-in is present; the label is for display and may be
    // empty, in which case the identifier is shown.
    const bool plugin = !s.ofxIdentifier.isEmpty();
    if (inViewport(vp, l.ofxCaption.top, l.ofxRow.bottom)) {
        QString text = QStringLiteral("None");
        if (plugin) {
            text = s.ofxLabel.isEmpty() ? s.ofxIdentifier : s.ofxLabel;
            if (s.ofxBusy)
                text += QStringLiteral("…");
        }
        const bool on = plugin && s.ofxEnabled;
        drawPopUp(p, l.ofxCaption, l.ofxRow, QStringLiteral("OpenFX (Alt+click removes)"), text,
            s.pressedButton == 14, plugin, on ? kBright : kDim, 20, label, caption);
        fillRounded(p, l.ofxPower, 5, s.pressedButton == 17 ? kPressed : kSeparator);
        drawPowerSymbol(p, l.ofxPower, on ? kAccent : kDim);
        fillRounded(p, l.ofxGear, 5, s.pressedButton == 16 ? kPressed : kSeparator);
        drawParametersSymbol(p, l.ofxGear, plugin ? kAccent : kDim);
    }
    if (inViewport(vp, l.ofxParamsRow.top, l.ofxParamsRow.bottom)) {
        QString text = QStringLiteral("OFX parameters…");
        // The count is added when it is not zero, as in " (12)"; a plug-in with no parameters
        // keeps the plain text.
        if (plugin && s.ofxParamCount != 0)
            text += QStringLiteral(" (%1)").arg(s.ofxParamCount);
        FQDrawText(p, text, caption, plugin ? kAccent : kDim, false, l.ofxParamsRow.left + 16,
            baselineOf(l.ofxParamsRow, 10.5f));
    }
    if (inViewport(vp, l.profileCaption.top, l.profileRow.bottom)) {
        // The cast turns a negative index into a huge number, so one bounds check covers both ends
        // and such an index counts as not bad.
        const bool bad = std::size_t(s.profileIndex) < s.profileBad.size()
            && s.profileBad[std::size_t(s.profileIndex)];
        // A bad profile is dimmed even when it is active; the accent outline still shows that it
        // is active.
        const QColor color = bad ? kDim : (s.profileActive ? kAccent : kBright);
        drawPopUp(p, l.profileCaption, l.profileRow, QStringLiteral("Profile"),
            s.profileDisplayName(s.profileIndex), s.pressedButton == 4 || s.profileOpen,
            s.profileActive, color, 34, label, caption);
        // The triangle covers 16 to 8 units from the right edge, inside the 24 units that the
        // inset of 34 keeps free of text.
        const float a = l.profileRow.right - 12, b = l.profileRow.centerY();
        QPainterPath triangle;
        triangle.moveTo(a - 4, b - 2);
        triangle.lineTo(a + 4, b - 2);
        triangle.lineTo(a, b + 3);
        triangle.closeSubpath();
        p.fillPath(triangle, kDim);
    }
    if (inViewport(vp, l.resetAll.top, l.resetAll.bottom))
        FQDrawButton(p, l.resetAll, QStringLiteral("Reset all"), caption, s.pressedButton == 1,
            false, true);
    // Ends the viewport clip; the footer and the profile list drawn next would otherwise be cut by
    // it.
    p.restore();
}

// Cancel and Save stay enabled whatever the state, while the export buttons need an image and no
// save in progress. A footer under half a unit high counts as absent.
void drawFooter(QPainter &p, const FQRawEditState &s, const FQRawLayout &l)
{
    if (l.footer.height() < 0.5f)
        return;
    fillRect(p, l.footer, kPanelBackground);
    fillRect(p, { l.panel.left, l.footer.top, l.panel.right, l.footer.top + 1 }, kSeparator);
    const QFont font = FQInterfaceFont(11);
    const bool canSave = s.displayImage && !s.saving;
    const QString saving = QStringLiteral("Saving…");
    FQDrawButton(p, l.saveTIFF, s.saving ? saving : QStringLiteral("Save TIFF"), font,
        s.pressedButton == 2, false, canSave);
    FQDrawButton(p, l.saveHDR, QStringLiteral("Save HDR"), font, s.pressedButton == 6, false, canSave);
    FQDrawButton(p, l.saveAlias, QStringLiteral("Save Alias"), font, s.pressedButton == 29, false,
        canSave);
    FQDrawButton(p, l.cancel, QStringLiteral("Cancel"), font, s.pressedButton == 30, false, true);
    FQDrawButton(p, l.save, QStringLiteral("Save"), font, s.pressedButton == 3, true, true);
    // This button is optional: a zero rectangle from the layout leaves it out.
    if (!l.saveTIFFsRGB.isZero())
        FQDrawButton(p, l.saveTIFFsRGB, s.saving ? saving : QStringLiteral("Save TIFF sRGB"), font,
            s.pressedButton == 32, false, canSave);
}

} // namespace

QFont FQInterfaceFont(float size)
{
    QFont font;
    // Qt tries the families in order and takes the first one it can find, so text widths can
    // differ between machines and must be measured, not assumed.
    font.setFamilies({ QStringLiteral("Helvetica Neue"), QStringLiteral("Nimbus Sans"),
        QStringLiteral("DejaVu Sans") });
    font.setPointSizeF(size);
    font.setWeight(QFont::Normal);
    // Unhinted outlines at fractional positions, like the view's design.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// One pixel is enough, as the image exists to give font metrics a 72 dpi resolution independent of
// the screen. It is created on first use and kept by the function, so callers must not delete it.
QPaintDevice *FQTextDevice()
{
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        // 72 dots per inch over 0.0254 metres per inch is 2834.6, rounded to 2835.
        image.setDotsPerMeterX(kDotsPerMeter);
        image.setDotsPerMeterY(kDotsPerMeter);
        return image;
    }();
    return &device;
}

QImage FQMakeOverlayImage(int width, int height, double dpr)
{
    // At least one pixel each way, because a QImage with a zero side is null and cannot be painted
    // on.
    QImage image(std::max(1, int(std::ceil(width * dpr))), std::max(1, int(std::ceil(height * dpr))),
        QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    // The density grows with the pixel count: at a ratio of 2 it is 5670 dots per metre.
    image.setDotsPerMeterX(int(std::lround(kDotsPerMeter * dpr)));
    image.setDotsPerMeterY(int(std::lround(kDotsPerMeter * dpr)));
    // A new QImage holds uninitialised memory, so without this the untouched areas would show
    // garbage over the preview.
    image.fill(Qt::transparent);
    return image;
}

// Measures with the 72 dpi device, where a point equals a view unit, so the result can be used
// directly in layout arithmetic.
float FQTextWidth(const QString &text, const QFont &font)
{
    if (text.isEmpty())
        return 0;
    return float(QFontMetricsF(font, FQTextDevice()).horizontalAdvance(text));
}

// x is the text's left edge, or its right edge when rightAlign is set, as for slider values that
// must line up on the right.
void FQDrawText(QPainter &p, const QString &text, const QFont &font, const QColor &color,
    bool rightAlign, float x, float baseline)
{
    if (text.isEmpty())
        return;
    const float left = rightAlign ? x - FQTextWidth(text, font) : x;
    p.save();
    p.setFont(font);
    p.setPen(color);
    p.drawText(QPointF(left, baseline), text);
    p.restore();
}

// Cuts characters from the end until the text with its dots fits. The result can still be wider
// than maxWidth, since the bare dots are returned when nothing shorter fits.
QString FQEllipsize(const QString &text, const QFont &font, float maxWidth)
{
    if (text.isEmpty() || FQTextWidth(text, font) <= maxWidth)
        return text;
    const QString dots = QStringLiteral("...");
    QString rest = text;
    while (!rest.isEmpty()) {
        // Whole characters only: a surrogate pair goes as one.
        rest.chop(rest.size() >= 2 && rest.back().isLowSurrogate() ? 2 : 1);
        if (FQTextWidth(rest + dots, font) <= maxWidth)
            return rest + dots;
    }
    return dots;
}

void FQDrawButton(QPainter &p, const FQRect &rect, const QString &label, const QFont &font,
    bool pressed, bool primary, bool enabled)
{
    QColor fill = primary ? (pressed ? QColor(210, 168, 0) : QColor(255, 204, 0))
                          : (pressed ? QColor(72, 72, 72) : QColor(48, 48, 48));
    // Fades the face alone; the label of a disabled button takes the dim colour further down.
    if (!enabled)
        fill.setAlphaF(0.3529412f);
    fillRounded(p, rect, 5, fill);
    const float size = float(font.pointSizeF());
    const QString text = FQEllipsize(label, font, std::max(rect.width() - 8, 0.0f));
    const float w = FQTextWidth(text, font);
    // After shortening, the text is still too wide when not even the dots fit, and then the button
    // stays blank. A button 12 wide has 4 units for its text.
    if (w > std::max(rect.width() - 8, 0.0f))
        return;
    const QColor color = !enabled ? kDim : (primary ? QColor(20, 20, 20) : kBright);
    FQDrawText(p, text, font, color, false, rect.centerX() - w / 2, rect.centerY() + 0.36f * size);
}

void FQDrawHeaderTools(QPainter &p, const FQRawEditState &s, const FQRawLayout &l)
{
    static const char *const tools[] = { "pan", "zoom", "crop", "straighten" };
    // The index ties together the header rectangle, the tool's name, its icon in the switch and
    // its pressed-button number, 25 to 28. Reordering the tools means changing all four.
    for (int i = 0; i < 4; ++i) {
        const FQRect r = FQHeaderToolRect(l, i);
        fillRounded(p, r, 5, s.pressedButton == 25 + i ? kPressed : kToolButton);
        const bool active = s.activeToolID == QLatin1String(tools[i]);
        if (active)
            strokeRounded(p, r, 5, kAccent, 1.2f);
        const QColor color = active ? kAccent : kBright;
        const float cx = r.centerX(), cy = r.centerY();
        p.save();
        QPen pen(color, 1.3);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        switch (i) {
        case 0: {
            p.drawLine(QPointF(cx - 5.5, cy), QPointF(cx + 5.5, cy));
            p.drawLine(QPointF(cx, cy - 5.5), QPointF(cx, cy + 5.5));
            const float h = 2.2f;
            // The arrowheads: two short strokes run back from each tip of the cross.
            p.drawLine(QPointF(cx - 5.5, cy), QPointF(cx - 5.5 + h, cy - h));
            p.drawLine(QPointF(cx - 5.5, cy), QPointF(cx - 5.5 + h, cy + h));
            p.drawLine(QPointF(cx + 5.5, cy), QPointF(cx + 5.5 - h, cy - h));
            p.drawLine(QPointF(cx + 5.5, cy), QPointF(cx + 5.5 - h, cy + h));
            p.drawLine(QPointF(cx, cy - 5.5), QPointF(cx - h, cy - 5.5 + h));
            p.drawLine(QPointF(cx, cy - 5.5), QPointF(cx + h, cy - 5.5 + h));
            p.drawLine(QPointF(cx, cy + 5.5), QPointF(cx - h, cy + 5.5 - h));
            p.drawLine(QPointF(cx, cy + 5.5), QPointF(cx + h, cy + 5.5 - h));
            break;
        }
        case 1:
            p.drawEllipse(QPointF(cx - 1.5, cy - 1.5), 4.2, 4.2);
            // The handle starts just outside the lens: (1.6, 1.6) is about 4.4 from the circle's
            // centre, whose radius is 4.2.
            p.drawLine(QPointF(cx + 1.6, cy + 1.6), QPointF(cx + 5, cy + 5));
            break;
        case 2: {
            QPainterPath path;
            path.moveTo(cx - 5.5, cy - 1.1);
            path.lineTo(cx - 5.5, cy - 5.5);
            path.lineTo(cx + 1.1, cy - 5.5);
            // The second moveTo starts a separate bracket, so the two opposite corners are not
            // joined by a line.
            path.moveTo(cx + 5.5, cy + 1.1);
            path.lineTo(cx + 5.5, cy + 5.5);
            path.lineTo(cx - 1.1, cy + 5.5);
            p.drawPath(path);
            break;
        }
        default: {
            p.drawLine(QPointF(cx - 5.5, cy + 3), QPointF(cx + 5.5, cy - 3));
            // The level line is a fainter copy of the tool's colour, so the tilted line stands out
            // and both follow the active state.
            QColor base = color;
            base.setAlphaF(0.43137258f);
            QPen basePen(base, 1.3);
            basePen.setCapStyle(Qt::RoundCap);
            p.setPen(basePen);
            p.drawLine(QPointF(cx - 5.5, cy + 5), QPointF(cx + 5.5, cy + 5));
            break;
        }
        }
        p.restore();
    }
}

// Rows are a fixed 24 units high with 4 units of padding above and below. Drawing, scrolling and
// the scroll bar all rely on those figures, so they must change together.
void FQDrawProfileDropdown(QPainter &p, const FQRawEditState &s, const FQRawLayout &l)
{
    const int count = int(s.profileNames.size());
    const FQRect d = FQProfileDropdownRect(l, count);
    if (d.isZero())
        return;
    const QFont font = FQInterfaceFont(10.5f);
    // The negative inset grows the rectangle by 3 on each side, which makes a dark rim behind the
    // list.
    fillRounded(p, d.inset(-3, -3), 8, QColor(0, 0, 0, 120));
    fillRounded(p, d, 6, kListFace);
    strokeRounded(p, d.inset(0.5f, 0.5f), 6, kSeparator, 1);
    p.save();
    p.setClipRect(qrect(d.inset(1, 4)));
    for (int k = 0; k < count; ++k) {
        // With a scroll of 30, row 0 ends 2 units above the list and is skipped, while row 1
        // starts there and is cut by the clip.
        const float y = d.top + 4 - s.profileScroll + 24 * float(k);
        const FQRect row { d.left + 1, y, d.right - 1, y + 24 };
        if (row.bottom < d.top || row.top > d.bottom)
            continue;
        if (k == s.profileHover)
            fillRect(p, row, kTrack);
        if (k == s.profileIndex)
            fillRect(p, { row.left + 2, row.top + 4, row.left + 4, row.top + 20 }, kAccent);
        const bool bad = std::size_t(k) < s.profileBad.size() && s.profileBad[std::size_t(k)];
        const QColor color = bad ? kDim : (k == s.profileIndex ? kAccent : kBright);
        FQDrawText(p, FQEllipsize(s.profileDisplayName(k), font, row.width() - 22), font, color,
            false, row.left + 12, baselineOf(row, 10.5f));
    }
    p.restore();
    const float h = d.height() - 8;
    const float overflow = 24 * float(count) - h;
    if (overflow > 0) {
        // The thumb's share of the track is the visible share of the list, but at least 24 units.
        // With 20 rows and h = 192, the content is 480 high and the thumb 76.8.
        const float t = std::max(h * h / (h + overflow), 24.0f);
        // Scales the scroll to the distance the thumb can travel. In that example a full scroll of
        // 288 moves it 115.2, so it ends exactly at the track's end. A scroll outside 0 to
        // overflow would push it off the track.
        const float top = d.top + 4 + (s.profileScroll / overflow) * (h - t);
        fillRounded(p, { d.right - 5, top, d.right - 2, top + t }, 1.5f, kOutline);
    }
}

// Order matters because later parts cover earlier ones: the background erases the panel first and
// the open profile list comes last, over the body and footer.
void FQDrawPanel(QPainter &p, const FQRawEditState &s, const FQRawLayout &l)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    fillRect(p, l.panel, kPanelBackground);
    fillRect(p, { l.panel.left, 0, l.panel.left + 1, l.panel.bottom }, kSeparator);
    drawHeader(p, s, l);
    if (!l.scopeSlot.isZero())
        fillRounded(p, l.scopeSlot, 4, QColor(10, 10, 11));
    drawBody(p, s, l);
    drawFooter(p, s, l);
    if (s.profileOpen)
        FQDrawProfileDropdown(p, s, l);
}

void FQDrawStatusLine(QPainter &p, const FQRawEditState &s, const FQRect &preview)
{
    const QString text = FQStatusLineText(s);
    if (text.isEmpty())
        return;
    const QFont font = FQInterfaceFont(12);
    // The box sits at the preview's lower left, 26 units high, and grows with the text plus 10
    // units on each side. It is not limited to the preview's width.
    const FQRect box { preview.left + 14, preview.bottom - 40,
        preview.left + 14 + FQTextWidth(text, font) + 20, preview.bottom - 14 };
    fillRounded(p, box, 5, QColor(0, 0, 0, 190));
    FQDrawText(p, text, font, kBright, false, box.left + 10, box.bottom - 8);
    if (s.saving) {
        // Clamped so that progress outside 0 to 1 cannot draw the bar beyond the box.
        const float f = std::clamp(s.saveProgress, 0.0f, 1.0f);
        fillRect(p, { box.left, box.bottom + 4, box.left + f * box.width(), box.bottom + 7 }, kAccent);
    }
}

void FQDrawCropOverlay(
    QPainter &p, const FQRawLayout &l, const FQRect &q, bool rotating, bool hold)
{
    if (q.isEmpty() || q.width() < 2 || q.height() < 2)
        return;
    const FQRect &v = l.preview;
    p.save();
    p.setClipRect(qrect(v));
    // Without antialiasing the shade strips meet on whole pixels; blended edges would leave faint
    // seams between them.
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor shade = QColor::fromRgba(0x96000000);
    // The top and bottom strips span the full width and the side strips just the crop's height, so
    // no area is shaded twice and made darker.
    fillRect(p, { v.left, v.top, v.right, q.top }, shade);
    fillRect(p, { v.left, q.bottom, v.right, v.bottom }, shade);
    fillRect(p, { v.left, q.top, q.left, q.bottom }, shade);
    fillRect(p, { q.right, q.top, v.right, q.bottom }, shade);
    const bool fine = rotating || hold;
    // Ten divisions while rotating give a finer grid to judge level lines by; otherwise three
    // divisions give two lines each way. The finer grid is also fainter.
    const int n = fine ? 10 : 3;
    p.setPen(QPen(QColor::fromRgba(fine ? 0x37FFFFFF : 0x5AFFFFFF), 1));
    for (int i = 1; i < n; ++i) {
        const float x = q.left + q.width() * float(i) / float(n);
        const float y = q.top + q.height() * float(i) / float(n);
        p.drawLine(QPointF(x, q.top), QPointF(x, q.bottom));
        p.drawLine(QPointF(q.left, y), QPointF(q.right, y));
    }
    p.setPen(QPen(QColor::fromRgba(0xE6FFFFFF), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(qrect(q.inset(0.5f, 0.5f)));
    p.setRenderHint(QPainter::Antialiasing, true);
    for (int handle = 0; handle < 8; ++handle) {
        // The handles are centred on the crop's outline, so half of each lies outside it and is
        // cut off where the crop touches the preview's edge.
        float x = 0, y = 0;
        FQCropHandlePoint(q, handle, x, y);
        p.fillRect(QRectF(x - 5, y - 5, 10, 10), QColor::fromRgba(0xFFFFCC00));
    }
    p.restore();
}

void FQDrawPreviewOverlays(QPainter &p, const FQRawEditState &s, const FQRawLayout &l)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    FQDrawStatusLine(p, s, l.preview);
    if (s.cropMode && s.cropOverlayReady) {
        // Stays a zero rectangle until the shown image has a size of at least 1 each way, so the
        // crop is not placed in an image that is not there.
        FQRect image {};
        if (s.shownW >= 1 && s.shownH >= 1)
            image = FQImageRectInPreview(l.preview, s.shownW, s.shownH, s.zoom, s.panX, s.panY);
        const FQRect crop = FQCropRectInFrame(
            image, { s.dragCropL, s.dragCropT, s.dragCropR, s.dragCropB });
        FQDrawCropOverlay(p, l, crop, s.cropRotating, s.cropRotHold);
    }
    if (s.lineActive) {
        p.save();
        // The line's ends are used as view coordinates, so the clip keeps a line dragged past the
        // preview from running over the panel.
        p.setClipRect(qrect(l.preview));
        QPen pen(QColor(255, 200, 0, 230), 1.5);
        p.setPen(pen);
        p.drawLine(QPointF(s.lineX1, s.lineY1), QPointF(s.lineX2, s.lineY2));
        p.restore();
    }
}

} // namespace fq
