// The endpoint enumerator, its collections, endpoints and property stores over the machine's audio service.
#include <cstring>

#include "base/wide_string.h"
#include "registry/machine_registry.h"
#include "registry/registry_store.h"
#include "registry/registry_types.h"
#include "sim/context.h"
#include "user/audio/audio_client.h"
#include "user/audio/audio_service.h"
#include "user/audio/endpoint_registry.h"
#include "user/audio/mmdeviceapi.h"

namespace sim {
namespace {

// Shared QueryInterface body for the COM classes below. An object answers to IUnknown and its own
// interface with the same pointer, so its identity stays the same whichever way it is asked.
template <class Interface>
HRESULT Answer(Interface* self, REFIID iid, const IID& own, PVOID* object)
{
    if (object == nullptr) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == own) {
        *object = self;
        // The new reference belongs to the caller, who must release it.
        self->AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// Builds the registry value name for a property: the GUID text, a comma and the decimal pid, so
// pid 14 ends in ",14". GetAt takes such a name apart again.
std::u16string ValueName(REFPROPERTYKEY key)
{
    std::u16string text = FormatGuid(key.fmtid);
    for (char16_t& c : text) {
        // Only the hex letters A to F change, so 'C' becomes 'c', while digits and punctuation
        // pass through.
        if (c >= u'A' && c <= u'F') {
            c = char16_t(c - u'A' + u'a');
        }
    }
    return text + u"," + FromUtf8(std::to_string(key.pid));
}

// Reads the endpoint's "Properties" key at every call, so values an installer wrote show at once.
class PropertyStore final : public IPropertyStore, public ComObject {
public:
    // The registry is held by reference and must outlive this object, while the key path is the
    // object's own.
    PropertyStore(RegistryStore& registry, std::u16string key) : m_registry(registry), m_key(std::move(key)) {}
    HRESULT QueryInterface(REFIID iid, PVOID* object) override { return Answer(static_cast<IPropertyStore*>(this), iid, IID_IPropertyStore, object); }
    QHDA_COM_REFCOUNT()
    const char* TypeName() const override { return "IPropertyStore"; }

    HRESULT GetCount(DWORD* props) override
    {
        if (props == nullptr) {
            return E_POINTER;
        }
        *props = DWORD(m_registry.Values(m_key).size());
        return S_OK;
    }
    HRESULT GetAt(DWORD prop, PROPERTYKEY* key) override
    {
        // The list is read afresh, so an index is only as good as the registry is unchanged since
        // GetCount.
        const std::vector<RegistryValue> values = m_registry.Values(m_key);
        if (key == nullptr) {
            return E_POINTER;
        }
        if (prop >= values.size()) {
            return E_INVALIDARG;
        }
        const std::u16string& name = values[prop].name;
        const size_t comma = name.find(u',');
        const std::optional<GUID> guid = ParseGuid(std::u16string_view(name).substr(0, comma));
        // The comma needs its own test: without one, substr(0, npos) yields the whole name, which
        // could still parse as a GUID, and there would be no pid to read after it.
        if (!guid || comma == std::u16string::npos) {
            return E_FAIL;
        }
        key->fmtid = *guid;
        key->pid = DWORD(std::stoul(ToUtf8(name.substr(comma + 1))));
        return S_OK;
    }
    HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override
    {
        if (value == nullptr) {
            return E_POINTER;
        }
        // Initialising first leaves the caller a valid empty variant on each later return. A
        // property that isn't stored therefore counts as success with VT_EMPTY, and callers must
        // check vt.
        PropVariantInit(value);
        const std::optional<RegistryValue> stored = m_registry.GetValue(m_key, ValueName(key));
        if (!stored) {
            return S_OK;   // VT_EMPTY
        }
        // A REG_DWORD whose data isn't 4 bytes long falls through to the blob branch instead of
        // being read as a number.
        if (stored->type == REG_DWORD && stored->data.size() == 4) {
            value->vt = VT_UI4;
            std::memcpy(&value->ulVal, stored->data.data(), 4);
        } else if (stored->type == REG_SZ || stored->type == REG_EXPAND_SZ) {
            // Registry strings are stored as bytes, so the length is halved and an odd last byte
            // is dropped: 7 bytes give 3 characters.
            std::u16string text(stored->data.size() / 2, u'\0');
            std::memcpy(text.data(), stored->data.data(), text.size() * 2);
            value->vt = VT_LPWSTR;
            // Going through c_str() ends the text at its first null, so a terminator stored with
            // the data isn't counted, and data stored without one still works.
            value->pwszVal = TaskMemString(std::u16string_view(text.c_str()));
        } else {
            value->vt = VT_BLOB;
            value->blob.cbSize = ULONG(stored->data.size());
            // The bytes come from the COM task allocator because the caller frees them with
            // PropVariantClear.
            value->blob.pBlobData = static_cast<BYTE*>(CoTaskMemAlloc(stored->data.size()));
            std::memcpy(value->blob.pBlobData, stored->data.data(), stored->data.size());
        }
        return S_OK;
    }
    HRESULT SetValue(REFPROPERTYKEY, const PROPVARIANT&) override { return E_ACCESSDENIED; }   // opened for reading
    HRESULT Commit() override { return E_ACCESSDENIED; }

private:
    RegistryStore& m_registry;
    std::u16string m_key;
};

// Holds its own copy of the endpoint, so it keeps answering with the same data after the service's
// list changes. The context is only referenced and must outlive it.
class MmDevice final : public IMMDevice, public ComObject {
public:
    MmDevice(Context& context, AudioEndpoint endpoint) : m_context(context), m_endpoint(std::move(endpoint)) {}
    HRESULT QueryInterface(REFIID iid, PVOID* object) override { return Answer(static_cast<IMMDevice*>(this), iid, IID_IMMDevice, object); }
    QHDA_COM_REFCOUNT()
    const char* TypeName() const override { return "IMMDevice"; }

    HRESULT Activate(REFIID iid, DWORD, PROPVARIANT*, void** interface) override
    {
        if (interface == nullptr) {
            return E_POINTER;
        }
        *interface = nullptr;
        // Only an audio client on a render endpoint can be activated. A capture endpoint, or a
        // request for another interface, gets E_NOINTERFACE with the out pointer already null.
        if (iid != IID_IAudioClient || m_endpoint.path.flow != AudioFlow::Render) {
            return E_NOINTERFACE;
        }
        *interface = static_cast<IAudioClient*>(
            new AudioClient(m_context.Service<AudioService>().EngineFor(m_endpoint.path), m_endpoint,
                            m_context.Service<AudioService>().ClientScript()));
        return S_OK;
    }
    HRESULT OpenPropertyStore(DWORD access, IPropertyStore** properties) override
    {
        if (properties == nullptr) {
            return E_POINTER;
        }
        *properties = nullptr;
        // The mode must be exactly STGM_READ, which fits the store's refusal to set or commit
        // values.
        if (access != STGM_READ) {
            return E_ACCESSDENIED;
        }
        *properties = new PropertyStore(m_context.Service<MachineRegistry>().Store(),
                                        EndpointKey(m_endpoint.path.flow, m_endpoint.guid) + u"\\Properties");
        return S_OK;
    }
    HRESULT GetId(LPWSTR* id) override
    {
        if (id == nullptr) {
            return E_POINTER;
        }
        *id = TaskMemString(m_endpoint.id);
        return *id != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetState(DWORD* state) override
    {
        if (state == nullptr) {
            return E_POINTER;
        }
        *state = DEVICE_STATE_ACTIVE;
        return S_OK;
    }

private:
    Context& m_context;
    AudioEndpoint m_endpoint;
};

// A snapshot taken at enumeration: count and order stay fixed, so a loop from GetCount over Item
// is unaffected by later device changes.
class MmDeviceCollection final : public IMMDeviceCollection, public ComObject {
public:
    MmDeviceCollection(Context& context, std::vector<AudioEndpoint> endpoints)
        : m_context(context), m_endpoints(std::move(endpoints)) {}
    HRESULT QueryInterface(REFIID iid, PVOID* object) override
    {
        return Answer(static_cast<IMMDeviceCollection*>(this), iid, IID_IMMDeviceCollection, object);
    }
    QHDA_COM_REFCOUNT()
    const char* TypeName() const override { return "IMMDeviceCollection"; }
    HRESULT GetCount(UINT* devices) override
    {
        if (devices == nullptr) {
            return E_POINTER;
        }
        *devices = UINT(m_endpoints.size());
        return S_OK;
    }
    // Makes a new device object at each call, so asking twice for one index gives two pointers.
    // Compare endpoints by id, not by address.
    HRESULT Item(UINT device, IMMDevice** out) override
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (device >= m_endpoints.size()) {
            return E_INVALIDARG;
        }
        *out = new MmDevice(m_context, m_endpoints[device]);
        return S_OK;
    }

private:
    Context& m_context;
    std::vector<AudioEndpoint> m_endpoints;
};

bool FlowMatches(EDataFlow flow, AudioFlow endpoint)
{
    // Apart from eAll, the two sides match when both mean render or both don't. The flow must
    // already be range-checked, since an unknown value would pass for capture.
    return flow == eAll || (flow == eRender) == (endpoint == AudioFlow::Render);
}

// Keeps no device list of its own. Each query asks the audio service again, so a change there
// shows in the next call.
class MmDeviceEnumerator final : public IMMDeviceEnumerator, public ComObject {
public:
    explicit MmDeviceEnumerator(Context& context) : m_context(context) {}
    HRESULT QueryInterface(REFIID iid, PVOID* object) override
    {
        return Answer(static_cast<IMMDeviceEnumerator*>(this), iid, IID_IMMDeviceEnumerator, object);
    }
    QHDA_COM_REFCOUNT()
    const char* TypeName() const override { return "IMMDeviceEnumerator"; }

    HRESULT EnumAudioEndpoints(EDataFlow dataFlow, DWORD stateMask, IMMDeviceCollection** devices) override
    {
        if (devices == nullptr) {
            return E_POINTER;
        }
        *devices = nullptr;
        if (dataFlow < eRender || dataFlow > eAll || stateMask == 0 || (stateMask & ~DEVICE_STATEMASK_ALL) != 0) {
            return E_INVALIDARG;
        }
        std::vector<AudioEndpoint> chosen;
        // The listed endpoints count as active, so a mask asking only for other states, such as
        // unplugged ones, succeeds with an empty collection.
        if (stateMask & DEVICE_STATE_ACTIVE) {
            for (const AudioEndpoint& e : m_context.Service<AudioService>().Devices().endpoints) {
                if (FlowMatches(dataFlow, e.path.flow)) {
                    chosen.push_back(e);
                }
            }
        }
        *devices = new MmDeviceCollection(m_context, std::move(chosen));
        return S_OK;
    }
    HRESULT GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role, IMMDevice** endpoint) override
    {
        if (endpoint == nullptr) {
            return E_POINTER;
        }
        *endpoint = nullptr;
        // eAll is valid for enumerating but not here, since a default belongs to one direction.
        // The role is only range-checked: the three roles share the same default.
        if ((dataFlow != eRender && dataFlow != eCapture) || role < eConsole || role > eCommunications) {
            return E_INVALIDARG;
        }
        AudioService& audio = m_context.Service<AudioService>();
        // DefaultEndpoint answers with an index, which must be applied to the very list it was
        // given, so that list is kept in a local.
        const AudioDeviceList list = audio.Devices();
        const std::optional<size_t> chosen =
            audio.DefaultEndpoint(list, dataFlow == eRender ? AudioFlow::Render : AudioFlow::Capture);
        if (!chosen) {
            return E_NOTFOUND;
        }
        *endpoint = new MmDevice(m_context, list.endpoints[*chosen]);
        return S_OK;
    }
    HRESULT GetDevice(LPCWSTR id, IMMDevice** device) override
    {
        if (id == nullptr || device == nullptr) {
            return E_POINTER;
        }
        *device = nullptr;
        for (const AudioEndpoint& e : m_context.Service<AudioService>().Devices().endpoints) {
            // Case is ignored, so an id that a program stored in another case still finds its
            // endpoint.
            if (WideEqualNoCase(e.id, id)) {
                *device = new MmDevice(m_context, e);
                return S_OK;
            }
        }
        return E_NOTFOUND;
    }
    // No client is stored, so a program learns of device changes only by asking again.
    HRESULT RegisterEndpointNotificationCallback(IMMNotificationClient*) override { return E_NOTIMPL; }
    HRESULT UnregisterEndpointNotificationCallback(IMMNotificationClient*) override { return E_NOTIMPL; }

private:
    Context& m_context;
};

}  // namespace

void RegisterAudioClasses(Context& context)
{
    // Without the endpoint model the class stays unregistered, so it can't be created through this
    // registration.
    if (!context.Service<AudioService>().EndpointModel()) {
        return;
    }
    // The factory keeps a reference to the context, which must outlive the registration.
    context.Service<ComClasses>().Register(CLSID_MMDeviceEnumerator, [&context](REFIID iid, void** object) {
        auto* enumerator = new MmDeviceEnumerator(context);
        const HRESULT hr = enumerator->QueryInterface(iid, object);
        // Drops the reference the object was created with. If QueryInterface succeeded, the count
        // goes 1, 2, 1 and the caller holds the last one; if it failed, this release destroys the
        // object.
        enumerator->Release();
        return hr;
    });
}

}  // namespace sim
