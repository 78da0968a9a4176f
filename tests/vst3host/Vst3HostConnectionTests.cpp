#include "TestHost.h"

#include <pluginterfaces/vst/ivsthostapplication.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
    using namespace vst3host;
    using namespace Steinberg;

    // A message as a careless host may make it: an ID, but no attribute list.
    class MessageWithoutAttributes final : public U::Implements<U::Directly<Vst::IMessage>>
    {
    public:
        explicit MessageWithoutAttributes (const char* idToUse) : id (idToUse) {}

        FIDString PLUGIN_API getMessageID() override               { return id.c_str(); }
        void PLUGIN_API setMessageID (FIDString newId) override    { id = newId != nullptr ? newId : ""; }
        Vst::IAttributeList* PLUGIN_API getAttributes() override   { return nullptr; }

    private:
        std::string id;
    };

    // A host whose messages all come without attributes.
    class HostWithoutAttributes final : public U::Implements<U::Directly<Vst::IHostApplication>>
    {
    public:
        tresult PLUGIN_API getName (Vst::String128 name) override
        {
            const char16_t text[] = u"Careless host";
            std::memcpy (name, text, sizeof (text));
            return kResultTrue;
        }

        tresult PLUGIN_API createInstance (TUID cid, TUID interfaceId, void** object) override
        {
            if (FUnknownPrivate::iidEqual (cid, Vst::IMessage::iid) && FUnknownPrivate::iidEqual (interfaceId, Vst::IMessage::iid))
            {
                *object = static_cast<Vst::IMessage*> (new MessageWithoutAttributes (""));
                ++numMessagesMade;
                return kResultTrue;
            }

            *object = nullptr;
            return kNoInterface;
        }

        int numMessagesMade = 0;
    };

    // A connection point of the host's own, as hosts that keep the component
    // and the controller apart put between them.
    class HostConnectionPoint final : public U::Implements<U::Directly<Vst::IConnectionPoint>>
    {
    public:
        tresult PLUGIN_API connect (Vst::IConnectionPoint*) override     { return kResultTrue; }
        tresult PLUGIN_API disconnect (Vst::IConnectionPoint*) override  { return kResultTrue; }

        tresult PLUGIN_API notify (Vst::IMessage*) override
        {
            ++numMessagesReceived;
            return kResultTrue;
        }

        int numMessagesReceived = 0;
    };

    // A message without attributes carries nothing to take: the component and
    // the controller ignore it, where they read through a null pointer before.
    TEST (Vst3HostConnection, MessagesWithoutAttributesAreIgnored)
    {
        TestHost host;
        const auto savedBefore = host.saveState();

        auto component = U::cast<Vst::IConnectionPoint> (&host.component());
        auto controller = U::cast<Vst::IConnectionPoint> (&host.controller());
        ASSERT_NE (component, nullptr);
        ASSERT_NE (controller, nullptr);

        for (const auto* id : { "JuceVST3EditController", "TextMessage", "" })
        {
            SCOPED_TRACE (id);
            auto message = owned (new MessageWithoutAttributes (id));

            component->notify (message.get());
            EXPECT_EQ (controller->notify (message.get()), kResultFalse);
        }

        EXPECT_EQ (host.saveState(), savedBefore);
        EXPECT_TRUE (host.loadState (savedBefore));
    }

    // Connected to a host's own connection point, the controller announces
    // itself in a message that the host makes; one without attributes cannot
    // carry it, so nothing is sent.
    TEST (Vst3HostConnection, ControllerSendsNothingInAMessageWithoutAttributes)
    {
        loadedModule();

        void* object = nullptr;
        ASSERT_EQ (loadedModule().getFactory().get()->createInstance (asFid (classIds::controller), Vst::IEditController::iid, &object),
                   kResultOk);
        auto controller = owned (static_cast<Vst::IEditController*> (object));

        auto careless = owned (new HostWithoutAttributes());
        ASSERT_EQ (controller->initialize (careless.get()), kResultOk);

        auto connection = U::cast<Vst::IConnectionPoint> (controller.get());
        ASSERT_NE (connection, nullptr);

        auto peer = owned (new HostConnectionPoint());
        EXPECT_EQ (connection->connect (peer.get()), kResultTrue);
        EXPECT_EQ (careless->numMessagesMade, 1);
        EXPECT_EQ (peer->numMessagesReceived, 0);

        connection->disconnect (peer.get());
        controller->terminate();
    }
}
