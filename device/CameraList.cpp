/*
 * Keeps three parallel vectors, one element per entry in each, together with the selection and the
 * remembered camera. One mutex guards all of it, and every method takes it for its whole body, so
 * none may call another while holding it. Lists and texts are returned as copies, which stay valid
 * when another thread clears or refills the list.
 */
#include "device/CameraList.h"

#include <utility>

// Only the entries and the selection go; the entry text, port and parent stay, so the chosen
// camera can still be looked for while the list is rebuilt.
void CCameraList::Clear() {
  std::lock_guard lock(m_mutex);
  m_texts.clear();
  m_cameraIndex.clear();
  m_locations.clear();
  m_current = -1;
}

int CCameraList::Append(std::string text, int cameraIndex, std::string location) {
  std::lock_guard lock(m_mutex);
  m_texts.push_back(std::move(text));
  m_cameraIndex.push_back(cameraIndex);
  m_locations.push_back(std::move(location));
  // Computed under the same lock as the insertion, so another thread's Append cannot change the
  // number.
  return static_cast<int>(m_texts.size()) - 1;
}

int CCameraList::Count() const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_texts.size());
}

std::vector<std::string> CCameraList::Texts() const {
  std::lock_guard lock(m_mutex);
  return m_texts;
}

std::vector<std::string> CCameraList::Locations() const {
  std::lock_guard lock(m_mutex);
  return m_locations;
}

int CCameraList::CameraIndexOf(int entry) const {
  std::lock_guard lock(m_mutex);
  if (entry < 0 || entry >= static_cast<int>(m_cameraIndex.size())) return -1;
  return m_cameraIndex[static_cast<size_t>(entry)];
}

void CCameraList::SetCameraIndex(int entry, int cameraIndex) {
  std::lock_guard lock(m_mutex);
  // An entry that no longer exists is ignored, for example after a Clear.
  if (entry >= 0 && entry < static_cast<int>(m_cameraIndex.size()))
    m_cameraIndex[static_cast<size_t>(entry)] = cameraIndex;
}

void CCameraList::SetCurrent(int entry) {
  std::lock_guard lock(m_mutex);
  m_current = entry;
}

int CCameraList::Current() const {
  std::lock_guard lock(m_mutex);
  return m_current;
}

void CCameraList::SetEntryText(std::string text) {
  std::lock_guard lock(m_mutex);
  m_entryText = std::move(text);
}

std::string CCameraList::EntryText() const {
  std::lock_guard lock(m_mutex);
  return m_entryText;
}

void CCameraList::Remember(uint32_t portAddress, uint32_t parent) {
  std::lock_guard lock(m_mutex);
  m_port = portAddress;
  m_parent = parent;
}

uint32_t CCameraList::RememberedPort() const {
  std::lock_guard lock(m_mutex);
  return m_port;
}

uint32_t CCameraList::RememberedParent() const {
  std::lock_guard lock(m_mutex);
  return m_parent;
}
