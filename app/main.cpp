#include "app/qt/QuillmarkApp.h"

int main(int argc, char** argv) {
  CQuillmarkApp app(std::vector<std::string>(argv + 1, argv + argc));
  app.InitInstance();
  return app.ExitInstance();
}
