/*
 * Turns the two open failures that an operator can cure, missing permission and a camera held by
 * another program, into instructions; the texts name a udev rule file, a group and a config.ini
 * key, so they must change together with those.
 */
#include "platform/DeviceAccessAdvice.h"

#include "platform/SystemError.h"

std::string DeviceAccessAdvice(uint32_t error) {
  switch (error) {
    case kSysNoAccess:
      return "no permission on the camera's device node. The udev rule 70-lumicarve.rules "
             "(installed by the lumicarve package in /usr/lib/udev/rules.d) gives the group "
             "plugdev access: add this user to it (sudo usermod -aG plugdev $USER), log in "
             "again and plug the camera in again";
    case kSysBusy:
      return "the camera is busy: another program holds its video-control interface (another "
             "quillmark or lumicarve, or a video program), or the camera driver uvcvideo did "
             "not let it go. Close that program and plug the camera in again, or set "
             "\"Lib Type=1\" in config.ini to work through the camera driver";
    default:
      return {};
  }
}
