// TEE secure storage stand-in: small byte strings kept per area and slot. Slot S of area A is the file
// /var/lib/adaptive/tee-secstorage/area<A>/slot<S> (below BRIMOR_ROOT when set) holding the bytes last
// written, replaced atomically and durably, mode 0600.
//
// Every function returns SEC_STORAGE_OK (0) on success and one of the error codes below otherwise.
// Reads and writes need the storage to be initialised: SecStorage_Init and SecStorage_Deinit are counted,
// so each user initialises and deinitialises once for itself. All functions are thread-safe.
#ifndef PLATFORM_SECURE_STORAGE_SEC_STORAGE_H
#define PLATFORM_SECURE_STORAGE_SEC_STORAGE_H

#include <cstdint>

constexpr int SEC_STORAGE_OK = 0;
constexpr int SEC_STORAGE_ERROR_NOT_INITIALIZED = 1;
constexpr int SEC_STORAGE_ERROR_BAD_PARAMETER = 2;  // area, slot, pointer or length out of range
constexpr int SEC_STORAGE_ERROR_NOT_FOUND = 3;      // the slot was never written
constexpr int SEC_STORAGE_ERROR_BUFFER_TOO_SMALL = 4;
constexpr int SEC_STORAGE_ERROR_IO = 5;

constexpr uint32_t SEC_STORAGE_AREA_COUNT = 8;
constexpr uint32_t SEC_STORAGE_SLOT_COUNT = 16;
constexpr uint32_t SEC_STORAGE_MAX_LENGTH = 1024;

int SecStorage_Init();

// SEC_STORAGE_ERROR_NOT_INITIALIZED when there is no initialisation left to undo.
int SecStorage_Deinit();

// Stores `length` bytes (1 to SEC_STORAGE_MAX_LENGTH) at `data` in the slot.
int SecStorage_Write(uint32_t area, uint32_t slot, const uint8_t* data, uint32_t length);

// Copies the slot's bytes into `buffer`, which holds `*length` bytes, and sets `*length` to their number.
// When the buffer is too small nothing is copied and `*length` is set to the number needed.
int SecStorage_Read(uint32_t area, uint32_t slot, uint8_t* buffer, uint32_t* length);

#endif
