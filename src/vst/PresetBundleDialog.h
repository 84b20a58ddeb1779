// The settings dialogs of a slot whose plug-in keeps its settings as a bundle folder (unit
// PresetBundleDialog).
#pragma once

#include <QString>

class QWidget;

// The Save or Load dialog for a preset bundle (an LV2 plug-in's settings: a folder NAME.lv2 with
// manifest.ttl and NAME.ttl): Load picks a bundle folder, Save names one (".lv2" added to a name
// typed without it). Opens in `folder`, with the user's LV2 folder (~/.lv2, where other LV2
// hosts find presets) in the side bar; starts on `initial` when it is given. Returns the chosen
// folder, or an empty text.
QString ChoosePresetBundle(QWidget* parent, const QString& folder, const QString& initial, bool save);
