#pragma once

// The entry points of the MIPI bridge in front of a 7309: commands written into one of the
// bridge's two mailboxes on the current camera, their completion read from the mailbox's
// status register, their answer from its result registers. Status registers are read
// through the camera's command transport; commands and results go through the bridge
// carrier: the USB extension unit when bit 5 of the bridge flags is set, else the command
// transport. Each answers 1 for success and 0 for failure unless stated.

#include <cstdint>

inline constexpr uint8_t kBridgeSlave = 0x78;
inline constexpr uint32_t kBridgeDefaultPieceSize = 64;

// Sets the piece size of mailbox writes and the bridge flags word (bit 5: the extension unit
// carries the bridge traffic).
int KvCam_BridgeSetup(uint32_t pieceSize, uint32_t flags);
// Forgets which mailboxes the pipelined write used: a fresh run of the station.
void KvCam_BridgeResetState();

// 1 or 2: the first mailbox found not busy; 0 when none became free.
int KvCam_BridgeWaitFree();
// Waits until the mailbox is not busy and keeps its success flag; 1 when it ended without
// the error bit.
int KvCam_BridgeWaitDone(int mailbox);
int KvCam_BridgeWriteCmd(uint8_t slave, int mailbox, uint32_t len, const uint8_t* data);
// From the mailbox's result register for the commands other than memory reads.
int KvCam_BridgeReadResult(uint8_t slave, int mailbox, uint32_t len, uint8_t* buf);
// From the mailbox's result register for memory reads.
int KvCam_BridgeReadMemResult(uint8_t slave, int mailbox, uint32_t len, uint8_t* buf);

// The bridge mode nibble (0 when it cannot be read); with flag set a nibble of 1 answers 2.
int KvCam_BridgeGetMode(int flag);
// Wait until the mode nibble is 1 (the 7309 runs its update code) or 2 (its own code).
int KvCam_BridgeWaitMode1();
int KvCam_BridgeWaitMode2();
int KvCam_BridgeResetToUpdateFW(uint8_t value);
int KvCam_BridgeResetToNewCode();

// The 7309's SPI flash. Addresses are 17 bits.
int KvCam_BridgeSPI_SF_Read(uint32_t addr, uint32_t len, uint8_t* buf);
// Pipelined: the write goes into whichever mailbox is free once that mailbox's previous
// write is confirmed, so that the bridge programs one section while the next arrives.
int KvCam_BridgeSPI_SF_WriteSection(uint32_t addr, uint32_t len, const uint8_t* data);
// Waits for the pipelined writes still under way; 1 when every mailbox used finished its
// last write without the error bit.
int KvCam_BridgeSPI_SF_WriteFinish();
int KvCam_BridgeSPI_SF_ReadCRC(uint32_t addr, uint32_t len, uint8_t* crc4);
int KvCam_BridgeSPI_SF_EraseChip();
int KvCam_BridgeSPI_SF_EraseSector(uint32_t addr);
int KvCam_BridgeSPI_SF_WriteTag();
int KvCam_BridgeSPI_SF_ReadSr(uint8_t* sr);
int KvCam_BridgeSPI_SF_WriteSr(uint8_t value);

// The 7309's memory (16-bit addresses).
int KvCam_BridgeReadMem(uint32_t addr, uint32_t len, uint8_t* buf);
int KvCam_BridgeWriteMem(uint32_t addr, uint32_t len, const uint8_t* data);
// The 7309's four status blocks of 8 bytes.
int KvCam_BridgeGetDevStatus(uint8_t* buf32);
