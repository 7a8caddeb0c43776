// The desktop host's side of the input service: window events posted to the feed and, with
// --record-input, written as an input script, each with the slot at which the program's input
// calls took it. Window thread only.
#pragma once

#include <string>

#include "services/input.h"

namespace zek {

// Opens the script file for writing; false with the reason. Before the run.
bool StartInputRecord(const std::string& path, std::string& error);

// From now on window events reach the feed: once the run's clock has started.
void OpenInputDelivery();

// Posts the event, after recording those the worker has taken. Nothing before OpenInputDelivery.
void DeliverInput(InputEvent event);

// Records the rest of the feed and closes the script file; false with the reason when it could
// not be written whole.
bool StopInputRecord(std::string& error);

}  // namespace zek
