#include <string>
#include <vector>

#include "app/qt/QuillmarkApp.h"

// Without its station (a directory that is missing, or that it may not write) the burner
// would lose its serial numbers and settings: start-up says why, in a box where the dialog
// would have opened, and does nothing.
int main(int argc, char** argv) {
  return QuillmarkMain(std::vector<std::string>(argv + 1, argv + argc));
}
