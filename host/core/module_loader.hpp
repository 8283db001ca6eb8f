// Loading the procedure module.
//
// The module is a shared object exporting mcn_main and qxvercn1.  Loading
// opens it, calls mcn_main once with the service vector, and follows the
// pointers a host follows: the image-information block (its marker checked),
// its descriptor list, the one module descriptor (its name checked), and the
// descriptor's main routine, which the step runner calls once per step.
// The module stays loaded for the life of the process: its records and the
// texts they point to are read until the end.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "kavpools/kavpools.h"

namespace kav::host {

using MainRoutine = void (*)();

inline constexpr char kImageMarker[] = "KAV_Image_Information=";
inline constexpr char kModuleName[] = "kavpools";

class Module {
 public:
  // Loads path and calls mcn_main(vector, loader context).  vector must stay
  // valid while the module is used.  On failure returns null and sets *error
  // to a sentence naming the path and what was wrong.
  static std::unique_ptr<Module> load(const std::filesystem::path &path, KavHostVector *vector, std::string *error);

  const KavImageInfo &image() const { return *image_; }
  const KavModuleDescriptor &descriptor() const { return *descriptor_; }
  MainRoutine main_routine() const { return descriptor_->main_routine; }

  // The version record as qxvercn1 copies it.
  KavVersionRecord version_record() const;
  // "kavpools 1.00 (release ..., built ...)" from the block and the record.
  std::string version_text() const;
  // The module's name and short version ("kavpools 1.00"), the same for
  // every build of a release.
  std::string release() const;

 private:
  Module() = default;
  void *handle_ = nullptr;
  KavQxvercn1Fn qxvercn1_ = nullptr;
  const KavImageInfo *image_ = nullptr;
  const KavModuleDescriptor *descriptor_ = nullptr;
};

// The module the command loads when --module is not given: libkavpools.so
// beside the running executable (the build tree), else in the installed
// module directory relative to it (bin/../lib/kavpools).
std::filesystem::path default_module_path();

// The module --module names: a bare file name is the current directory's
// file, not one the dynamic loader would search for.
std::filesystem::path module_path_from_option(const std::string &option);

}  // namespace kav::host
