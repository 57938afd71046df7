#include "lumarc/assets/assOSFileHandle.h"

#include "compat/crt/path.h"
#include "lumarc/assets/assFileNameResolver.h"

#include <fcntl.h>
#include <unistd.h>

namespace {
// Binds for the call's length, as the manager's entry is only needed while
// the file is looked up; then the search paths decide.
int Find(assHandle<assBaseOSFileHandle>& asset, const assId& id, std::string& path)
{
    if (asset.Bind(id) < 0)
        return -1;
    const bool found =
        id.GetPolicy() == assPolicyString && assSearchPaths::Instance().FindFile(id.GetNameText(), path);
    asset.Release();
    return found ? 0 : -1;
}
}  // namespace

assOSFileHandle::~assOSFileHandle()
{
    Close();
    m_asset.Release();
}

void assOSFileHandle::Close()
{
    if (m_handle >= 0)
        close(m_handle);
    m_handle = -1;
}

int assOSFileHandle::Open(const assId& id)
{
    std::string path;
    if (Find(m_asset, id, path) < 0)
        return -1;
    Close();
    m_handle = crtOpen(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    return m_handle >= 0 ? 0 : -1;
}

int assOSFilePath::Set(const assId& id)
{
    std::string path;
    if (Find(m_asset, id, path) < 0)
        return -1;
    m_path = path;
    return 0;
}
