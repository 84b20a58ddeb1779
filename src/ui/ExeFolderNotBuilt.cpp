// The program folder, defined here only while the settings library is not in the tree.
#include <string>

std::string ExeFolder;
std::string ExecutableFolder() { return {}; }
