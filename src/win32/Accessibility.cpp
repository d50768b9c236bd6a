/*
 * Gives a picture control an accessible object that differs from the system's standard one only in
 * its name, description and role. DescribedGraphicObject creates the standard object with
 * CreateStdAccessibleObject, wraps it in a DescribedGraphic, and hands the wrapper out through
 * LresultFromObject. The wrapper forwards every other IAccessible and IDispatch call unchanged to
 * the wrapped object, and releases that object when its own reference count reaches zero.
 * AnnounceNameChange raises the events that prompt clients to read the changed text again.
 */
#include "win32/Accessibility.h"

#include <ole2.h>
#include <oleacc.h>

namespace kv::win32 {

namespace {

// oleacc.dll exports IID_IAccessible as data, which its import library cannot give a static program.
const IID kAccessibleIid = __uuidof(IAccessible);

// True only for a query about the control itself (VT_I4 holding CHILDID_SELF). Queries about
// children keep the standard answers.
bool IsSelf(const VARIANT& child)
{
    return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
}

// The caller owns the returned BSTR. The length is passed explicitly, so the whole wstring is
// copied. An allocation failure leaves *out null and reports E_OUTOFMEMORY.
HRESULT ReturnText(const std::wstring& text, BSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// COM interfaces have no virtual destructor: an object deletes itself in its last Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The standard object with its own name, description and role; everything else is the standard one's.
class DescribedGraphic final : public IAccessible
{
public:
    // Takes over the caller's existing reference to standard without an AddRef; the destructor's
    // Release balances it.
    DescribedGraphic(IAccessible* standard, std::wstring description)
        : m_standard(standard)
        , m_description(std::move(description))
    {
    }

    DescribedGraphic(const DescribedGraphic&) = delete;
    DescribedGraphic& operator=(const DescribedGraphic&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        // All three ids map to the same pointer, because IAccessible derives from IDispatch, which
        // derives from IUnknown. Each success adds a reference that the caller must release.
        if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IDispatch))
            || IsEqualIID(iid, kAccessibleIid)) {
            *out = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The interlocked operations let references be taken and dropped on different threads.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_references)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The return value is taken from the decrement's result rather than from the member,
        // because after delete this the member no longer exists.
        const LONG left = InterlockedDecrement(&m_references);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return m_standard->GetTypeInfoCount(count); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override
    {
        return m_standard->GetTypeInfo(index, locale, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override
    {
        return m_standard->GetIDsOfNames(iid, names, count, locale, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argument) override
    {
        return m_standard->Invoke(id, iid, locale, flags, params, result, exception, argument);
    }

    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return m_standard->get_accParent(parent); }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override { return m_standard->get_accChildCount(count); }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override
    {
        return m_standard->get_accChild(child, out);
    }
    // Name and description give the same text, so assistive technology reads what the box shows
    // whichever property it asks for.
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override
    {
        return IsSelf(child) ? ReturnText(m_description, name) : m_standard->get_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override
    {
        return m_standard->get_accValue(child, value);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override
    {
        return IsSelf(child) ? ReturnText(m_description, description)
                             : m_standard->get_accDescription(child, description);
    }
    // Only the control itself is reported as a graphic. VariantInit clears the out variant before
    // the role is stored in it.
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override
    {
        if (!IsSelf(child))
            return m_standard->get_accRole(child, role);
        if (!role)
            return E_POINTER;
        VariantInit(role);
        role->vt = VT_I4;
        role->lVal = ROLE_SYSTEM_GRAPHIC;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override
    {
        return m_standard->get_accState(child, state);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override
    {
        return m_standard->get_accHelp(child, help);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override
    {
        return m_standard->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override
    {
        return m_standard->get_accKeyboardShortcut(child, shortcut);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override { return m_standard->get_accFocus(child); }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override
    {
        return m_standard->get_accSelection(children);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override
    {
        return m_standard->get_accDefaultAction(child, action);
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override
    {
        return m_standard->accSelect(flags, child);
    }
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override
    {
        return m_standard->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override
    {
        return m_standard->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long left, long top, VARIANT* child) override
    {
        return m_standard->accHitTest(left, top, child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override
    {
        return m_standard->accDoDefaultAction(child);
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override
    {
        return m_standard->put_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override
    {
        return m_standard->put_accValue(child, value);
    }

private:
    // The destructor is private, so the object can only be destroyed through Release reaching
    // zero.
    ~DescribedGraphic() { m_standard->Release(); }

    // Starts at 1 for the creator's reference, which DescribedGraphicObject gives up after
    // LresultFromObject.
    LONG m_references = 1;
    IAccessible* m_standard;
    const std::wstring m_description;
};

#pragma GCC diagnostic pop

} // namespace

LRESULT DescribedGraphicObject(HWND control, WPARAM wParam, LPARAM lParam, const std::wstring& description)
{
    // Object ids are 32-bit values, so only the low 32 bits of lParam are compared. OBJID_CLIENT
    // is negative and would not match a zero-extended lParam.
    if (static_cast<LONG>(lParam) != static_cast<LONG>(OBJID_CLIENT))
        return 0;
    IAccessible* standard = nullptr;
    // On failure, or when no object came back, 0 is returned and the caller passes the message on
    // to default handling.
    if (FAILED(CreateStdAccessibleObject(control, OBJID_CLIENT, kAccessibleIid, reinterpret_cast<void**>(&standard)))
        || !standard)
        return 0;
    auto* described = new DescribedGraphic(standard, description);
    // LresultFromObject takes its own reference. Releasing the creator's reference afterwards
    // leaves the wrapper alive only for as long as the client holds it. If LresultFromObject
    // failed, that Release deletes the wrapper at once.
    const LRESULT result = LresultFromObject(kAccessibleIid, wParam, described);
    described->Release();
    return result;
}

void AnnounceNameChange(HWND control)
{
    // Both events are raised because the wrapper answers name and description with the same text.
    NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, control, OBJID_CLIENT, CHILDID_SELF);
    NotifyWinEvent(EVENT_OBJECT_DESCRIPTIONCHANGE, control, OBJID_CLIENT, CHILDID_SELF);
}

} // namespace kv::win32
