#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The dialog's camera list and the camera it remembers. The worker fills it while listing;
// the dialog reads it (and sets the selection) when it shows a detect report.
//
// An entry exists only for a camera that opened, so an entry's number and the camera layer's
// index of that camera can differ; each entry keeps the index it was listed from.
class CCameraList {
 public:
  void Clear();
  // The entry number of the new entry. location: the camera's USB location ("1-1.2").
  int Append(std::string text, int cameraIndex, std::string location = {});
  int Count() const;
  std::vector<std::string> Texts() const;
  std::vector<std::string> Locations() const;
  // The camera layer's index of an entry; -1 for no such entry.
  int CameraIndexOf(int entry) const;
  // After a reset the camera of an entry may come back at another index.
  void SetCameraIndex(int entry, int cameraIndex);

  // The list's current entry, -1 for none.
  void SetCurrent(int entry);
  int Current() const;

  // The text of the selected entry: the identity the search after a reset looks for.
  void SetEntryText(std::string text);
  std::string EntryText() const;

  // The USB port address and parent hub of the chosen camera.
  void Remember(uint32_t portAddress, uint32_t parent);
  void Forget() { Remember(0, 0); }
  uint32_t RememberedPort() const;
  uint32_t RememberedParent() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_texts;
  std::vector<int> m_cameraIndex;
  std::vector<std::string> m_locations;
  int m_current = -1;
  std::string m_entryText;
  uint32_t m_port = 0;
  uint32_t m_parent = 0;
};
