// The film-engine protocol's interface and this computer's extension system; see
// FilmEngineExtension.h.
#include "ofx/FilmEngineExtension.h"

#include "ofx/FQOFXParamValues.h"

namespace fq {

namespace {

// Maps, lists, texts and numbers only, nested to any depth.
bool plainCollection(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        // A QVariantMap iterator yields the value, not the key, so the keys are not looked at. An
        // empty map passes.
        return std::all_of(map.begin(), map.end(), plainCollection);
    }
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        return std::all_of(list.begin(), list.end(), plainCollection);
    }
    case QMetaType::QStringList:
    case QMetaType::QString:
        return true;
    // The null allowance in accepts() covers the outermost value alone; a null nested in a
    // collection is judged here by FQOFXIsNumber.
    default:
        return FQOFXIsNumber(value);
    }
}

class NoExtensionSystem final : public FilmEngineExtensionSystem
{
public:
    std::optional<QString> matchIdentities(
        const QString &, const std::function<void(const QList<FilmEngineExtensionIdentity> &)> &onList) override
    {
        // Calls back once, before returning, so the caller sees an empty list rather than none.
        // The nullopt that follows means the sequence ended, not that the request failed.
        onList({});
        return std::nullopt;
    }
    Expected<std::shared_ptr<FilmEngineExtensionProcess>, QString> launch(const FilmEngineExtensionIdentity &) override
    {
        return makeUnexpected(QStringLiteral("no extension can be launched on this computer"));
    }
    std::shared_ptr<FilmEngineSurface> makeSurface(int32_t, int32_t) override { return nullptr; }
};

} // namespace

bool FQFilmEngineProtocolInterface::accepts(FQFilmEngineMessage message, int argument, const QVariant &value) const
{
    using Message = FQFilmEngineMessage;
    // The surface is not counted, so in RenderPlugin (identifier, surface, map) the map is
    // argument 1. In SetParam (name, list, identifier) argument 1 is the list.
    const bool restricted = ((message == Message::BeginLiveInstance || message == Message::SyncLiveInstance)
                                && argument == 1)
        || (message == Message::SetParam && argument == 1) || (message == Message::RenderPlugin && argument == 1)
        || ((message == Message::RenderablePlugins || message == Message::ParametersForPlugin) && argument == -1);
    // Places outside the six pass unchecked, so a true result does not show that a value has the
    // type its message expects.
    return !restricted || value.isNull() || plainCollection(value);
}

FQFilmEngineProtocolInterface FQFilmEngineMakeProtocolInterface()
{
    return FQFilmEngineProtocolInterface();
}

std::shared_ptr<FilmEngineExtensionSystem> FilmEngineExtensionSystem::platform()
{
    return std::make_shared<NoExtensionSystem>();
}

} // namespace fq
