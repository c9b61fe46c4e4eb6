// What the raw editor windows need of a vectorscope, whatever draws it.
#pragma once

#include <QtCore/QByteArrayView>
#include <QtCore/QString>

class QWidget;

namespace fq {

class FQScopeRendererView
{
public:
    virtual ~FQScopeRendererView() = default;

    // A square RGBA picture (8 bits per channel, rows top first) of the scope's density, or an
    // empty view (or a non-positive size) to remove it.
    virtual void updateHistogram(QByteArrayView rgba, int width, int height) = 0;
    virtual QString backendName() const = 0;
    // The camera white balance's position in scope coordinates (fractions of the radius, v up);
    // back ends without a marker ignore it.
    virtual void setWBMarker(float, float, bool) { }
    virtual bool answersWBMarker() const { return false; }
    // The view the window places over its editor.
    virtual QWidget *scopeWidget() = 0;
};

} // namespace fq
