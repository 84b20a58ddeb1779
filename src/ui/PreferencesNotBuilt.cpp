// Stands in for the preferences while src/settings/Preferences.cpp is not in the tree: nothing
// is loaded or saved.
#include "Main.h"

void TMainForm::LoadPreferences_ini(const std::string& /*fileName*/) {}
void TMainForm::SavePreferences_ini(const std::string& /*fileName*/) {}
