/*
 * Defines the single RecordLock shared by the window and the playback thread.
 */
#include "EngineState.h"

TPriorityInheritanceMutex RecordLock;
