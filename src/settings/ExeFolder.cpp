#include "ExeFolder.h"

std::string ExeFolder;
