#pragma once

#include <string>

// One lock file per camera in the station directory, keyed by the camera's location (its USB
// port path, such as 1-1.2). A burner holds its camera's lock for the whole burn, so two
// burners never burn one camera at once; the lock is an open-file-description lock, which
// the kernel drops when its holder dies, so a record of a burn whose camera is not locked
// belongs to a burner that is gone.
class CCameraLock {
 public:
  CCameraLock() = default;
  ~CCameraLock() { Release(); }
  CCameraLock(const CCameraLock&) = delete;
  CCameraLock& operator=(const CCameraLock&) = delete;

  // Takes the lock of the camera at location; false with the reason in error when another
  // burner holds it or the lock file cannot be made.
  bool Acquire(const std::string& stationDir, const std::string& location, std::string& error);
  void Release();
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

// The lock file's name for a location: the location with every character outside
// [A-Za-z0-9.-] written as %XX, so that no location can name a path elsewhere.
std::string CameraLockFileName(const std::string& location);

// True while some burner (in this process or another) holds the lock of that camera.
bool CameraLockHeld(const std::string& stationDir, const std::string& location);
