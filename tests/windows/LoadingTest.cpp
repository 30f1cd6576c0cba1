// Loading and unloading a Windows deliverable, and the notifications that
// reach its entry callback, as a host sees them.
#include <gtest/gtest.h>
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "OrvInterface.h"
#include "OrvMsvcCall.h"
#include "WindowsTestDeliverable.h"

namespace {

using orvtest::windowsDeliverable;

TEST(Loading, LoadsAndUnloadsRepeatedly) {
  const char* path = windowsDeliverable().path.c_str();
  for (int round = 0; round < 2; ++round) {
    HMODULE module = LoadLibraryA(path);
    ASSERT_NE(module, nullptr) << "cannot load " << path << " (Windows error " << GetLastError() << ")";
    for (const char* name : {"OrvCHMproc", "OrvCHSproc", "OrvNQSproc"}) {
      EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
    }
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleHandleA(path), nullptr) << "still loaded after FreeLibrary";
  }
}

uint32_t word(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

// A host built with Microsoft's compiler declares the entry points __cdecl:
// it pushes the nine words and removes them itself after the call.
TEST(EntryPoints, TakeTheirNineArgumentsTheCdeclWay) {
  HMODULE module = LoadLibraryA(windowsDeliverable().path.c_str());
  ASSERT_NE(module, nullptr) << "Windows error " << GetLastError();
  // Zeroed blocks large enough for every entry point, and no frames.
  uint32_t coefs[kNqsCoefWords] = {}, states[kNqsStateWords] = {}, ring[64] = {};
  double errorHistory[8] = {};
  const ExternStruct ext = {ring, 0, 0, 0, errorHistory};
  const BufferStruct input = {}, output = {};
  for (const char* name : {"OrvCHMproc", "OrvCHSproc", "OrvNQSproc"}) {
    int32_t framesDone = -1;
    const std::vector<uint32_t> words = {word(&input), 2,         0, word(&output), 0, word(&framesDone), word(coefs),
                                         word(states), word(&ext)};
    const void* function = reinterpret_cast<const void*>(GetProcAddress(module, name));
    ASSERT_NE(function, nullptr) << name;
    EXPECT_EQ(orvtest::callAsMsvcHost(function, nullptr, words).popped, 0u) << name << " removed its arguments";
    EXPECT_EQ(framesDone, 0) << name;
  }
  FreeLibrary(module);
}

// The head of the loader's record of a loaded module, the same on Windows
// and in Wine. The loader calls the module's entry point through it for
// every notification after the first.
struct LoaderModuleEntry {
  LIST_ENTRY inLoadOrder;
  LIST_ENTRY inMemoryOrder;
  LIST_ENTRY inInitializationOrder;
  void* dllBase;
  void* entryPoint;
};

// The process environment block, at offset 0x30 of the 32-bit thread block.
PEB* processEnvironmentBlock() {
  PEB* peb;
  __asm__("movl %%fs:0x30, %0" : "=r"(peb));
  return peb;
}

LoaderModuleEntry* loaderEntryOf(HMODULE module) {
  LIST_ENTRY* head = &processEnvironmentBlock()->Ldr->InMemoryOrderModuleList;
  for (LIST_ENTRY* link = head->Flink; link != head; link = link->Flink) {
    auto* entry = reinterpret_cast<LoaderModuleEntry*>(reinterpret_cast<char*>(link) -
                                                       offsetof(LoaderModuleEntry, inMemoryOrder));
    if (entry->dllBase == module) {
      return entry;
    }
  }
  return nullptr;
}

using EntryFunction = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

struct Notification {
  DWORD reason;
  DWORD thread;
  BOOL result;
};

EntryFunction gDllEntry = nullptr;
Notification gNotifications[16];
std::atomic<int> gNotificationCount{0};

// Stands in the loader's record for the DLL's entry point: passes every
// notification on and keeps what it was and what the DLL answered.
BOOL WINAPI recordingEntry(HINSTANCE module, DWORD reason, LPVOID reserved) {
  const BOOL result = gDllEntry(module, reason, reserved);
  const int slot = gNotificationCount.fetch_add(1);
  if (slot < 16) {
    gNotifications[slot] = {reason, GetCurrentThreadId(), result};
  }
  return result;
}

bool notified(DWORD reason, DWORD thread, BOOL* result) {
  const int count = std::min(gNotificationCount.load(), 16);
  for (int i = 0; i < count; ++i) {
    if (gNotifications[i].reason == reason && gNotifications[i].thread == thread) {
      *result = gNotifications[i].result;
      return true;
    }
  }
  return false;
}

class EntryCallback : public testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA(windowsDeliverable().path.c_str());
    ASSERT_NE(module_, nullptr) << "Windows error " << GetLastError();
    entry_ = loaderEntryOf(module_);
    ASSERT_NE(entry_, nullptr) << "the loader has no record of the DLL";
    ASSERT_NE(entry_->entryPoint, nullptr) << "the DLL has no entry point";
    gDllEntry = reinterpret_cast<EntryFunction>(entry_->entryPoint);
    gNotificationCount = 0;
    entry_->entryPoint = reinterpret_cast<void*>(&recordingEntry);
    hooked_ = true;
  }

  void TearDown() override {
    if (module_ != nullptr) {
      if (hooked_) {
        entry_->entryPoint = reinterpret_cast<void*>(gDllEntry);
      }
      FreeLibrary(module_);
    }
  }

  HMODULE module_ = nullptr;
  LoaderModuleEntry* entry_ = nullptr;
  bool hooked_ = false;
};

DWORD WINAPI threadBody(LPVOID id) {
  *static_cast<DWORD*>(id) = GetCurrentThreadId();
  return 0;
}

TEST_F(EntryCallback, ThreadsOfTheHostReachItAndGetTrue) {
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, threadBody, &id, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);

  BOOL result = FALSE;
  EXPECT_TRUE(notified(DLL_THREAD_ATTACH, id, &result)) << "no thread attach: thread notifications are off";
  EXPECT_EQ(result, TRUE);
  result = FALSE;
  EXPECT_TRUE(notified(DLL_THREAD_DETACH, id, &result)) << "no thread detach";
  EXPECT_EQ(result, TRUE);
}

TEST_F(EntryCallback, UnloadingReachesItAndGetsTrue) {
  ASSERT_TRUE(FreeLibrary(module_));
  module_ = nullptr;
  BOOL result = FALSE;
  EXPECT_TRUE(notified(DLL_PROCESS_DETACH, GetCurrentThreadId(), &result));
  EXPECT_EQ(result, TRUE);
}

TEST_F(EntryCallback, AnyOtherReasonCodeGetsTrue) {
  for (DWORD reason : {4ul, 7ul, 0x12345678ul, 0xFFFFFFFFul}) {
    EXPECT_EQ(gDllEntry(module_, reason, nullptr), TRUE) << "reason " << reason;
  }
}

}  // namespace
