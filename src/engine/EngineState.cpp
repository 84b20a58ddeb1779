#include "EngineState.h"

std::mutex RecordLock;
