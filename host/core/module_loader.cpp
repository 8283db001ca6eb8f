// Loading the procedure module: see module_loader.hpp.
#include "host/core/module_loader.hpp"

#include <dlfcn.h>

#include <cstring>
#include <system_error>

namespace kav::host {
namespace {

// A fixed-width text field up to its first NUL.
std::string field(const char *text, size_t width) { return std::string(text, strnlen(text, width)); }

// The loader context handed to mcn_main: the module passes it back to the
// host's parser object makers, which need nothing from it.
char g_loader_context;

constexpr char kModuleFile[] = "libkavpools.so";

}  // namespace

// Checks the library one layer at a time, each test guarding the reads that follow it, and creates
// the Module only when all have passed. On failure the result is null and *error holds the reason,
// so error must not be null.
std::unique_ptr<Module> Module::load(const std::filesystem::path &path, KavHostVector *vector, std::string *error) {
  auto fail = [&](const std::string &what) {
    *error = "Cannot use the module " + path.string() + ": " + what;
    return std::unique_ptr<Module>();
  };
  // RTLD_NOW makes an unresolved function symbol fail here with a reason instead of at a later
  // call; RTLD_LOCAL keeps the module's symbols from resolving those of libraries loaded
  // afterwards.
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *reason = dlerror();
    return fail(reason != nullptr ? reason : "it could not be opened.");
  }
  auto mcn_main = reinterpret_cast<KavMcnMainFn>(dlsym(handle, "mcn_main"));
  auto qxvercn1 = reinterpret_cast<KavQxvercn1Fn>(dlsym(handle, "qxvercn1"));
  if (mcn_main == nullptr || qxvercn1 == nullptr) {
    dlclose(handle);
    return fail("it does not export mcn_main and qxvercn1.");
  }
  const KavImageInfo *image = mcn_main(vector, &g_loader_context);
  // The marker is compared before other fields of the block are used.
  if (image == nullptr || std::memcmp(image->marker, kImageMarker, sizeof kImageMarker) != 0) {
    return fail("mcn_main did not return an image-information block.");
  }
  const KavModuleDescriptor *descriptor = image->descriptors != nullptr ? image->descriptors[0] : nullptr;
  if (descriptor == nullptr) return fail("its image information lists no module descriptor.");
  if (field(descriptor->name, sizeof descriptor->name) != kModuleName) {
    return fail("its descriptor names the module \"" + field(descriptor->name, sizeof descriptor->name) +
                "\", not \"" + kModuleName + "\".");
  }
  if (descriptor->main_routine == nullptr) return fail("its descriptor has no main routine.");

  std::unique_ptr<Module> module(new Module());
  module->handle_ = handle;
  module->qxvercn1_ = qxvercn1;
  module->image_ = image;
  module->descriptor_ = descriptor;
  return module;
}

KavVersionRecord Module::version_record() const {
  // Zeroed first, so a slot that the module does not fill reads as null.
  KavVersionRecord record{};
  qxvercn1_(&record);
  return record;
}

std::string Module::release() const {
  return std::string(kModuleName) + " " + field(image_->short_version, sizeof image_->short_version);
}

std::string Module::version_text() const {
  KavVersionRecord record = version_record();
  // A null slot becomes an empty string, which also lets the build part be dropped below.
  auto text = [&](int slot) {
    const char *p = static_cast<const char *>(record.slot[slot]);
    return p != nullptr ? std::string(p) : std::string();
  };
  std::string out = release() + " (release " + text(0) + ", " + text(7);
  std::string built = text(16);
  if (!built.empty()) out += ", built " + built;
  return out + ")";
}

std::filesystem::path default_module_path() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without the executable's own path, the current directory is used.
  if (ec) return "./libkavpools.so";
  const std::filesystem::path beside = exe.parent_path() / kModuleFile;
  if (std::filesystem::exists(beside, ec)) return beside;
  // Returned without checking that it exists; load then reports a missing file.
  return (exe.parent_path() / KAV_MODULE_FROM_BIN / kModuleFile).lexically_normal();
}

std::filesystem::path module_path_from_option(const std::string &option) {
  std::filesystem::path path(option);
  // dlopen searches the library directories for a name without a slash. Putting "./" in front
  // makes "x.so" mean the file in the current directory.
  return option.find('/') == std::string::npos ? std::filesystem::path(".") / path : path;
}

}  // namespace kav::host
