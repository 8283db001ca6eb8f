// The image-information block, the version record and the module descriptor.
//
// A host finds everything through one pointer: mcn_main returns the block, the
// block's descriptor list names the one module descriptor, and the descriptor
// names the main routine.  All three records are constant data; the build fills
// in the time stamps (generated/build_info.hpp), nothing changes at run time.
#include "module/shell/image.hpp"

#include "build_info.hpp"

namespace kav::shell {
namespace {

// Fixed-width texts of the version record.  The two 64-character fields stay
// blank in an unpatched module: a patch tool overwrites them in place.
constexpr char kReleaseLong[] = "1.00.00M0P12182026";  // 18 characters
constexpr char kBuildLocation[] = "kavbuild:linux";
constexpr char kEmpty[] = "";
constexpr char kComponentA[] = "kav";
constexpr char kComponentB[] = "mi";
constexpr char kComponentC[] = "stat";
constexpr char kBuildId[] = "kavpools-1.0-linux64";  // 20 characters
constexpr char kVersionWord[] = "version";
constexpr char kColons[] = "::";
constexpr char kHotfix[] = "KAV_VERSION_HOTFIX_NUMBER=                                       ";
constexpr char kRevision[] = "r0001000000000";  // 14 characters
constexpr char kDescription[] = "VERCON_IMAGE_DESCRIPTION=                                       ";
constexpr char kCode5[] = "kavmi";
constexpr char kBuildTimeText[] = KAV_BUILD_TIME_TEXT;
constexpr char kNotice[] = "kavpools: pooled inference for multiply imputed analyses.";

static_assert(sizeof(kReleaseLong) - 1 == 18);
static_assert(sizeof(kBuildId) - 1 == 20);
static_assert(sizeof(kRevision) - 1 == 14);
static_assert(sizeof(kHotfix) - 1 == 26 + 39);
static_assert(sizeof(kDescription) - 1 == 25 + 39);
static_assert(sizeof(kCode5) - 1 == 5);

void main_routine_entry() { procedure_main(); }

const KavModuleDescriptor kDescriptor = {
    0, 0xFFFF, 1024, 1024, "kavpools", &main_routine_entry, 3, 9683, 0x2043992C, 15,
};

const KavImage kImage = {
    {
        "KAV_Image_Information=",
        0x4B4156504F4F4C53ull,  // build stamp: opaque to every reader
        KAV_VERSION_TEXT,
        "1.00M0P121826   ",  // release text, 16 characters
        KAV_BUILD_DATE,
        kImage.info.descriptor_list,
        kNotice,
        "001",
        {&kDescriptor, nullptr},
    },
    {{
        kReleaseLong, kBuildLocation, kEmpty,
        reinterpret_cast<const void *>(static_cast<uintptr_t>(KAV_BUILD_TIME_SECONDS)),
        kComponentA, kComponentB, kComponentC, kBuildId, kEmpty, kVersionWord, kColons, kEmpty,
        kHotfix, kRevision, kDescription, kCode5, kBuildTimeText,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    }},
};

}  // namespace

const KavImage &image() { return kImage; }

}  // namespace kav::shell
