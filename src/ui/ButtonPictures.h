#pragma once

#include <QIcon>

// Pictures of the main window's picture buttons, drawn at run time.
namespace vt::ui::ButtonPictures {

// A mixer fader panel: with a microphone for the input mixer, a speaker for the output mixer.
QIcon Mixer(bool input);

// The record button's four states: up, disabled, down (recording) and down while disabled.
QIcon Record();

}  // namespace vt::ui::ButtonPictures
