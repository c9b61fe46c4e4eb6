// The Cache pane: the size below which ordinary images are shown from their files instead of the
// level cache, and clearing that cache.
#pragma once

#include <QtWidgets/QWidget>

#include <functional>

namespace fq {

class ChoicePicker;
class PreferencesSettings;

class CachePane : public QWidget
{
    Q_OBJECT
public:
    // `clearCache` empties the image level cache; it returns at once.
    CachePane(PreferencesSettings &settings, std::function<void()> clearCache, QWidget *parent);

private:
    void refresh();

    PreferencesSettings &m_settings;
    std::function<void()> m_clearCache;
    ChoicePicker *m_threshold = nullptr;
};

} // namespace fq
