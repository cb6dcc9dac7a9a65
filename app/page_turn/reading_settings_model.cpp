#include "app/page_turn/reading_settings_model.h"

#include <exception>

#include "base/json.h"
#include "base/log.h"
#include "platform/ui/model/texts.h"

namespace quillary::page_turn {

namespace {

constexpr log::Domain readingSettingsLog("page_turn");
constexpr ReadingSettingsModel::Size readingSettingsSize{480, 840};
constexpr ReadingSettingsModel::Size readingSettingsSizeWithoutLibrary{480, 350};

std::string readingSettingsAnimationText(const UserDefaults& defaults) {
    return std::string(rawValue(storedPageTurnAnimation(defaults).value_or(defaultPageTurnAnimation)));
}

}  // namespace

ReadingSettingsModel::ReadingSettingsModel(UserDefaults& defaults, Executor& main, ReadingSettingsLibrary* library)
    : animation(readingSettingsAnimationText(defaults)), defaults_(defaults), library_(library) {
    for (const SettingsSwitch& setting : readingSettingsSwitches)
        toggles_.push_back(std::make_unique<Property<bool>>(defaults_.boolean(setting.key).value_or(setting.fallback)));

    subscriptions_.push_back(animation.observe([this](const std::string& text) { animationChosen(text); }));
    subscriptions_.push_back(defaults_.observe(pageTurnAnimationKey, main, [this] { readAnimation(); }));
    for (std::size_t i = 0; i < toggles_.size(); ++i) {
        subscriptions_.push_back(toggles_[i]->observe([this, i](const bool& on) { toggleChosen(i, on); }));
        subscriptions_.push_back(defaults_.observe(readingSettingsSwitches[i].key, main, [this, i] { readToggle(i); }));
    }
}

ReadingSettingsModel::Size ReadingSettingsModel::size() const {
    return hasLibrary() ? readingSettingsSize : readingSettingsSizeWithoutLibrary;
}

std::vector<ReadingSettingsModel::Item> ReadingSettingsModel::items() const {
    std::vector<Item> listed;
    listed.push_back({Item::Kind::effectPicker, PageTurnEffectPickerModel::label()});
    listed.push_back({Item::Kind::note, ui::text("Applies to all documents.")});
    for (std::size_t i = 0; i < readingSettingsSwitches.size(); ++i) {
        const SettingsSwitch& setting = readingSettingsSwitches[i];
        listed.push_back({Item::Kind::toggle, ui::text(setting.title),
                          setting.subtitle ? ui::text(setting.subtitle) : std::string(), i});
    }
    if (hasLibrary()) {
        for (Pane pane : {Pane::cloudSync, Pane::storage, Pane::agent})
            listed.push_back({Item::Kind::pane, {}, {}, 0, pane});
    }
    return listed;
}

void ReadingSettingsModel::readAnimation() {
    reading_ = true;
    animation = readingSettingsAnimationText(defaults_);
    reading_ = false;
}

void ReadingSettingsModel::readToggle(std::size_t index) {
    reading_ = true;
    *toggles_[index] =
        defaults_.boolean(readingSettingsSwitches[index].key).value_or(readingSettingsSwitches[index].fallback);
    reading_ = false;
}

void ReadingSettingsModel::animationChosen(const std::string& rawText) {
    if (reading_) return;
    try {
        defaults_.set(pageTurnAnimationKey, rawText);
    } catch (const std::exception&) {
        log::caught(readingSettingsLog, log::Level::info,
                    "The page-turn effect was not stored; the form shows the stored one",
                    {log::operation("setPageTurnAnimation")});
        readAnimation();
        return;
    }
    if (library_) library_->setSyncedPageTurnAnimation(rawText);
}

void ReadingSettingsModel::toggleChosen(std::size_t index, bool on) {
    if (reading_) return;
    try {
        defaults_.set(readingSettingsSwitches[index].key, on);
    } catch (const std::exception&) {
        log::caught(readingSettingsLog, log::Level::info,
                    "A display setting was not stored; the form shows the stored one",
                    {log::operation("setReadingSetting"), log::field("KEY", readingSettingsSwitches[index].key)});
        readToggle(index);
    }
}

}  // namespace quillary::page_turn
