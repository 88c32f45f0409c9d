#include "app/LumicarveApp.h"

int main(int argc, char** argv) {
  CLumicarveApp app(std::vector<std::string>(argv + 1, argv + argc));
  app.InitInstance();
  return app.ExitInstance();
}
