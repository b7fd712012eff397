/*
 * Offers a text to other programs through an OLE drag. DragTextOut hands a data object and a drop
 * source to DoDragDrop, which does not return until the drag has ended: meanwhile it asks the
 * source whether to go on, and a drop target can ask the data object for the text in a format it
 * knows. Both objects are reference counted and start with their creator's reference, so one that
 * the target still holds outlives the call.
 */
#include "platform/ui_win32_drag.h"

#include <shlobj.h>

#include <cstring>
#include <iterator>

namespace tessaly::platform {
namespace {

// The text in `format` in newly allocated global memory, ending in NUL; nullptr when there is
// no memory.
HGLOBAL TextInGlobalMemory(const std::wstring& text, CLIPFORMAT format) {
  // Declared out here because `bytes` may point into it until the copy below is done.
  std::string ansi;
  const void* bytes = text.c_str();
  std::size_t size = (text.size() + 1) * sizeof(wchar_t);
  if (format == CF_TEXT) {
    // Length -1 makes the count include the final NUL: "ab" gives 3 in a single-byte code page. If
    // the conversion fails, the one zero byte left in `ansi` stands for an empty text.
    const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    ansi.resize(std::size_t(n > 0 ? n : 1));
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, ansi.data(), n, nullptr, nullptr);
    bytes = ansi.c_str();
    size = ansi.size();
  }
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!memory) return nullptr;
  std::memcpy(GlobalLock(memory), bytes, size);
  GlobalUnlock(memory);
  return memory;
}

// IUnknown of an object with one interface: counted, deleted at its last release.
template <typename Interface, const IID& kInterfaceId>
class ComObject : public Interface {
 public:
  // Virtual, so that `delete this` in Release also destroys the derived object's members.
  virtual ~ComObject() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == kInterfaceId) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because references_ is gone once the object is deleted.
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return ULONG(left);
  }

 private:
  LONG references_ = 1;
};

// Unicode comes first, so a target that takes the first enumerated format it knows loses no
// characters to the code page.
constexpr FORMATETC kFormats[] = {
    {CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
    {CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
};

class TextDataObject final : public ComObject<IDataObject, IID_IDataObject> {
 public:
  explicit TextDataObject(std::wstring text) : text_(std::move(text)) {}

  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    // Past this check cfFormat is one of the two that TextInGlobalMemory can produce.
    if (HRESULT offered = QueryGetData(format); offered != S_OK) return offered;
    HGLOBAL memory = TextInGlobalMemory(text_, format->cfFormat);
    if (!memory) return E_OUTOFMEMORY;
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = memory;
    // With no release object named, the receiver owns the memory and frees it through
    // ReleaseStgMedium; hence a new block for each call.
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    if (!format) return E_INVALIDARG;
    // tymed is a set of bits: a request for TYMED_HGLOBAL | TYMED_ISTREAM passes.
    if (format->dwAspect != DVASPECT_CONTENT || !(format->tymed & TYMED_HGLOBAL)) return DV_E_FORMATETC;
    for (const FORMATETC& offered : kFormats) {
      if (format->cfFormat == offered.cfFormat) return S_OK;
    }
    return DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    if (out) out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override {
    if (direction != DATADIR_GET) return E_NOTIMPL;
    FORMATETC copy[std::size(kFormats)];
    std::copy(std::begin(kFormats), std::end(kFormats), copy);
    return SHCreateStdEnumFmtEtc(UINT(std::size(copy)), copy, formats);
  }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  std::wstring text_;
};

class DropSource final : public ComObject<IDropSource, IID_IDropSource> {
 public:
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escapePressed, DWORD keys) override {
    // Escape is tested first, so it cancels even if the button is up by then.
    if (escapePressed) return DRAGDROP_S_CANCEL;
    if (!(keys & MK_LBUTTON)) return DRAGDROP_S_DROP;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

}  // namespace

IDataObject* NewTextDataObject(const std::wstring& text) { return new TextDataObject(text); }

DWORD DragTextOut(const std::wstring& text) {
  IDataObject* data = NewTextDataObject(text);
  IDropSource* source = new DropSource;
  DWORD effect = DROPEFFECT_NONE;
  // A cancelled or failed drag reports no effect, whatever was last written to `effect`.
  if (DoDragDrop(data, source, DROPEFFECT_COPY, &effect) != DRAGDROP_S_DROP) effect = DROPEFFECT_NONE;
  source->Release();
  data->Release();
  return effect;
}

}  // namespace tessaly::platform
