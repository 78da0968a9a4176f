/*
 * Checks the built VST3 bundle and its module from the outside: the directory layout and
 * moduleinfo.json, the Linux entry points reached through a second dlopen of the same shared
 * library, and what the plug-in factory reports about its three classes in each of its three info
 * structures. The expectedClasses table is walked by index in both the JSON test and the
 * class-info test, so its rows must follow the factory's class order. Both factory() and
 * LibraryHandle go through loadedModule() first, so the module is loaded before either looks at
 * it.
 */
#include "TestHost.h"

#include <pluginterfaces/base/iplugincompatibility.h>
#include <public.sdk/source/vst/moduleinfo/moduleinfoparser.h>

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
    using namespace vst3host;
    using namespace Steinberg;
    namespace fs = std::filesystem;

    // One row per factory class; id and idText name the same class, in binary form and in the
    // 32-hex-digit text that moduleinfo.json and UID::toString produce.
    struct ExpectedClass
    {
        ClassId id;
        const char* idText;
        const char* category;
        const char* subCategories;
    };

    // Row order is the factory's class index order: the tests compare classes[i] and
    // getClassInfo(i) against row i.
    const ExpectedClass expectedClasses[]
    {
        { classIds::component,     "ABCDEF019182FAEB516E627956747270", "Audio Module Class",         "Fx" },
        { classIds::controller,    "ABCDEF011234ABCD516E627956747270", "Component Controller Class", "Fx" },
        { classIds::compatibility, "ABCDEF01C0DEF00D516E627956747270", "Plugin Compatibility Class", "" },
    };

    // Class flags 0 for all three: the component and controller from the build settings,
    // the compatibility class always.
    constexpr uint32 expectedClassFlags = 0;

    // Builds the library path inside the bundle's Contents/x86_64-linux folder;
    // BundleHasTheLinuxLayout checks that the file is there, and LibraryHandle opens it by this
    // same path.
    fs::path sharedLibraryPath()
    {
        return fs::path (bundlePath()) / "Contents" / "x86_64-linux" / "Vantrope.so";
    }

    // Hands out a reference to the factory that the loaded module holds and takes no ownership of
    // it.
    IPluginFactory& factory()
    {
        return *loadedModule().getFactory().get();
    }

    template <typename Interface>
    IPtr<Interface> factoryAs()
    {
        // U::cast queries the factory for Interface and yields null when the factory does not
        // offer it; ClassInfoInAllThreeForms asserts against that null.
        return U::cast<Interface> (&factory());
    }

    std::string readFile (const fs::path& path)
    {
        // A file that cannot be opened gives an empty string here rather than an error, so a
        // missing file only shows up when the caller parses the text.
        std::ifstream in (path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    /** The shared library, opened once more while the host holds it. */
    class LibraryHandle final
    {
    public:
        // loadedModule() makes sure the host has already loaded the library. RTLD_NOLOAD then
        // returns a handle only for a library that is already resident, so a null handle means the
        // host's copy is not at this path, and the tests print dlerror for the reason. A
        // successful call raises dlopen's reference count, which the destructor's dlclose
        // balances.
        LibraryHandle()
        {
            loadedModule();
            handle = dlopen (sharedLibraryPath().c_str(), RTLD_LAZY | RTLD_NOLOAD);
        }

        ~LibraryHandle()
        {
            if (handle != nullptr)
                dlclose (handle);
        }

        // A copy would dlclose the same handle twice.
        LibraryHandle (const LibraryHandle&) = delete;
        LibraryHandle& operator= (const LibraryHandle&) = delete;

        template <typename Function>
        Function symbol (const char* name) const
        {
            // Gives null when the name is not exported, which the tests assert against.
            return reinterpret_cast<Function> (dlsym (handle, name));
        }

        void* handle = nullptr;
    };

    using ModuleEntryFunction = bool (*) (void*);
    using ModuleExitFunction = bool (*)();

    //==============================================================================
    TEST (Vst3HostModule, BundleHasTheLinuxLayout)
    {
        const fs::path bundle { bundlePath() };

        EXPECT_EQ (bundle.filename(), "Vantrope.vst3");
        EXPECT_TRUE (fs::is_directory (bundle / "Contents"));
        EXPECT_TRUE (fs::is_regular_file (sharedLibraryPath()));
        EXPECT_TRUE (fs::is_regular_file (bundle / "Contents" / "Resources" / "moduleinfo.json"));

        // The SDK should find the JSON from the bundle path alone. generic_string writes '/'
        // separators so that the comparison with the SDK's string is textual.
        const auto moduleInfoPath = VST3::Hosting::Module::getModuleInfoPath (bundlePath());
        ASSERT_TRUE (moduleInfoPath);
        EXPECT_EQ (*moduleInfoPath, (bundle / "Contents" / "Resources" / "moduleinfo.json").generic_string());
    }

    TEST (Vst3HostModule, ModuleInfoJsonDescribesWhatTheFactoryReports)
    {
        const auto json = readFile (fs::path (bundlePath()) / "Contents" / "Resources" / "moduleinfo.json");
        std::stringstream errors;
        // Parse complaints go into errors, and the ASSERT prints them when no result comes back.
        const auto info = ModuleInfoLib::parseJson (json, &errors);
        ASSERT_TRUE (info.has_value()) << errors.str();

        EXPECT_EQ (info->name, "Vantrope");
        EXPECT_EQ (info->version, "1.3.5");
        EXPECT_EQ (info->factoryInfo.vendor, "Quenby");
        EXPECT_EQ (info->factoryInfo.flags, PFactoryInfo::kUnicode);

        // The url and email are checked against what the factory itself reports rather than
        // against fixed texts.
        PFactoryInfo factoryInfo {};
        ASSERT_EQ (factory().getFactoryInfo (&factoryInfo), kResultOk);
        EXPECT_EQ (info->factoryInfo.url, factoryInfo.url);
        EXPECT_EQ (info->factoryInfo.email, factoryInfo.email);

        // Classes are matched by position, so the JSON must list them in the factory's order.
        ASSERT_EQ (info->classes.size(), std::size (expectedClasses));

        for (size_t i = 0; i < std::size (expectedClasses); ++i)
        {
            SCOPED_TRACE (expectedClasses[i].category);
            const auto& entry = info->classes[i];
            const auto& expected = expectedClasses[i];

            EXPECT_EQ (entry.cid, expected.idText);
            EXPECT_EQ (entry.category, expected.category);
            EXPECT_EQ (entry.name, "Vantrope");
            EXPECT_EQ (entry.vendor, "Quenby");
            EXPECT_EQ (entry.version, "1.3.5");
            EXPECT_EQ (entry.sdkVersion, "VST 3.7.12");
            EXPECT_EQ (entry.flags, expectedClassFlags);
            EXPECT_EQ (entry.cardinality, PClassInfo::kManyInstances);
            // An empty expected string means the JSON holds no subcategories. Otherwise it holds
            // exactly one entry equal to the whole string, e.g. {"Fx"}.
            EXPECT_EQ (entry.subCategories, *expected.subCategories == 0 ? std::vector<std::string> {}
                                                                          : std::vector<std::string> { expected.subCategories });
        }
    }

    TEST (Vst3HostModule, ExportsTheLinuxEntryPoints)
    {
        const LibraryHandle library;
        ASSERT_NE (library.handle, nullptr) << dlerror();

        EXPECT_NE (library.symbol<GetFactoryProc> ("GetPluginFactory"), nullptr);

        // ModuleEntry and ModuleExit are counted: a balanced pair leaves the module loaded.
        const auto moduleEntry = library.symbol<ModuleEntryFunction> ("ModuleEntry");
        const auto moduleExit = library.symbol<ModuleExitFunction> ("ModuleExit");
        ASSERT_NE (moduleEntry, nullptr);
        ASSERT_NE (moduleExit, nullptr);
        // ModuleEntry receives the same handle a host would pass; the ModuleExit that follows
        // keeps the counts balanced for later tests.
        EXPECT_TRUE (moduleEntry (library.handle));
        EXPECT_TRUE (moduleExit());

        // InitDll and ExitDll are the Windows entry points; a Linux module has none.
        EXPECT_EQ (dlsym (library.handle, "InitDll"), nullptr);
        EXPECT_EQ (dlsym (library.handle, "ExitDll"), nullptr);
    }

    TEST (Vst3HostModule, EveryGetPluginFactoryCallMakesANewFactory)
    {
        const LibraryHandle library;
        ASSERT_NE (library.handle, nullptr) << dlerror();
        const auto getPluginFactory = library.symbol<GetFactoryProc> ("GetPluginFactory");
        ASSERT_NE (getPluginFactory, nullptr);

        // owned takes over the reference that each GetPluginFactory call returns. Distinct
        // pointers show that every call makes a fresh factory, and the loop below shows that both
        // factories describe the same classes.
        const auto first = owned (getPluginFactory());
        const auto second = owned (getPluginFactory());
        ASSERT_NE (first, nullptr);
        ASSERT_NE (second, nullptr);
        EXPECT_NE (first.get(), second.get());

        ASSERT_EQ (first->countClasses(), 3);
        ASSERT_EQ (second->countClasses(), 3);

        for (int32 i = 0; i < 3; ++i)
        {
            PClassInfo fromFirst {}, fromSecond {};
            ASSERT_EQ (first->getClassInfo (i, &fromFirst), kResultOk);
            ASSERT_EQ (second->getClassInfo (i, &fromSecond), kResultOk);
            EXPECT_EQ (toClassId (fromFirst.cid), toClassId (fromSecond.cid));
            EXPECT_STREQ (fromFirst.category, fromSecond.category);
        }
    }

    //==============================================================================
    TEST (Vst3HostFactory, FactoryInfo)
    {
        PFactoryInfo info {};
        ASSERT_EQ (factory().getFactoryInfo (&info), kResultOk);

        EXPECT_STREQ (info.vendor, "Quenby");
        EXPECT_STRNE (info.url, "");
        EXPECT_STRNE (info.email, "");
        // 16 is PFactoryInfo::kUnicode, the flag the JSON test expects as well.
        EXPECT_EQ (info.flags, 16);
        EXPECT_EQ (factory().countClasses(), 3);
    }

    TEST (Vst3HostFactory, ClassInfoInAllThreeForms)
    {
        const auto factory2 = factoryAs<IPluginFactory2>();
        const auto factory3 = factoryAs<IPluginFactory3>();
        ASSERT_NE (factory2, nullptr);
        ASSERT_NE (factory3, nullptr);

        for (int32 index = 0; index < 3; ++index)
        {
            const auto& expected = expectedClasses[index];
            SCOPED_TRACE (expected.category);

            PClassInfo basic {};
            ASSERT_EQ (factory().getClassInfo (index, &basic), kResultOk);
            EXPECT_EQ (toClassId (basic.cid), expected.id);
            EXPECT_EQ (VST3::UID::fromTUID (basic.cid).toString(), expected.idText);
            // 0x7FFFFFFF is PClassInfo::kManyInstances, the cardinality the JSON test checks.
            EXPECT_EQ (basic.cardinality, 0x7FFFFFFF);
            EXPECT_STREQ (basic.category, expected.category);
            EXPECT_STREQ (basic.name, "Vantrope");

            PClassInfo2 extended {};
            ASSERT_EQ (factory2->getClassInfo2 (index, &extended), kResultOk);
            EXPECT_EQ (toClassId (extended.cid), expected.id);
            EXPECT_EQ (extended.cardinality, 0x7FFFFFFF);
            EXPECT_STREQ (extended.category, expected.category);
            EXPECT_STREQ (extended.name, "Vantrope");
            EXPECT_EQ (extended.classFlags, expectedClassFlags);
            EXPECT_STREQ (extended.subCategories, expected.subCategories);
            EXPECT_STREQ (extended.vendor, "Quenby");
            EXPECT_STREQ (extended.version, "1.3.5");
            EXPECT_STREQ (extended.sdkVersion, "VST 3.7.12");

            PClassInfoW unicode {};
            ASSERT_EQ (factory3->getClassInfoUnicode (index, &unicode), kResultOk);
            EXPECT_EQ (toClassId (unicode.cid), expected.id);
            EXPECT_EQ (unicode.cardinality, 0x7FFFFFFF);
            EXPECT_STREQ (unicode.category, expected.category);
            EXPECT_EQ (toUtf8 (unicode.name), "Vantrope");
            EXPECT_EQ (unicode.classFlags, expectedClassFlags);
            EXPECT_STREQ (unicode.subCategories, expected.subCategories);
            EXPECT_EQ (toUtf8 (unicode.vendor), "Quenby");
            EXPECT_EQ (toUtf8 (unicode.version), "1.3.5");
            EXPECT_EQ (toUtf8 (unicode.sdkVersion), "VST 3.7.12");
        }
    }

    TEST (Vst3HostFactory, CreateInstanceAnswersNoInterfaceForWhatItLacks)
    {
        // Inverting every bit of byte 5 gives an ID one byte away from the component's. The
        // factory must treat it as a class it does not make.
        auto unknownClass = classIds::component;
        unknownClass[5] = static_cast<std::uint8_t> (~unknownClass[5]);

        struct Case
        {
            const char* what;
            ClassId classId;
            FIDString interfaceId;
        };

        const Case cases[]
        {
            { "unknown class",                          unknownClass,              FUnknown::iid },
            { "compatibility class as a component",     classIds::compatibility,   Vst::IComponent::iid },
            { "component as a compatibility object",    classIds::component,       IPluginCompatibility::iid },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            // The out-pointer starts non-null so that the test can see createInstance clear it on
            // refusal instead of leaving it as it was.
            void* object = &factory();
            EXPECT_EQ (factory().createInstance (asFid (c.classId), c.interfaceId, &object), kNoInterface);
            EXPECT_EQ (object, nullptr);
        }
    }

    TEST (Vst3HostFactory, ComponentNamesItsControllerAndAnswersJucesProcessorInterface)
    {
        TestHost host;
        auto& component = host.component();

        TUID controllerId {};
        ASSERT_EQ (component.getControllerClassId (controllerId), kResultOk);
        EXPECT_EQ (toClassId (controllerId), classIds::controller);

        // JUCE's internal processor interface, which the controller asks for when
        // the two are connected within the module; no class carries it.
        TUID interfaceId {};
        // TUID is 16 raw bytes, and the JUCE interface ID is copied into it byte for byte.
        std::memcpy (interfaceId, classIds::processorInterface.data(), sizeof (interfaceId));

        void* object = nullptr;
        ASSERT_EQ (component.queryInterface (interfaceId, &object), kResultOk);
        ASSERT_NE (object, nullptr);
        // queryInterface added a reference on success; it is released here so that the object is
        // not leaked.
        static_cast<FUnknown*> (object)->release();

        // The interface answers on the component, yet none of the factory's class IDs equals it.
        for (const auto& expected : expectedClasses)
            EXPECT_NE (expected.id, classIds::processorInterface);
    }

    TEST (Vst3HostFactory, CompatibilityJsonIsAnEmptyArray)
    {
        void* object = nullptr;
        ASSERT_EQ (factory().createInstance (asFid (classIds::compatibility), IPluginCompatibility::iid, &object), kResultOk);
        const auto compatibility = owned (static_cast<IPluginCompatibility*> (object));

        // The compatibility object writes its JSON into this in-memory stream, and streamBytes
        // reads the bytes back so they can be compared with "[]".
        const auto stream = owned (new MemoryStream());
        ASSERT_EQ (compatibility->getCompatibilityJSON (stream.get()), kResultOk);
        EXPECT_EQ (streamBytes (*stream), (std::vector<std::uint8_t> { '[', ']' }));
    }
}
