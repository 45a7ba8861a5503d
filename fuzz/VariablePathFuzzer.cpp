// Paths reach Variable trees from scripts and pages: any text must give a
// member or the shared empty value, never touch memory it does not own, and
// never change the shared empty value.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Common/Variable.h"

using namespace Nimbo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    std::vector<_char> path;
    for (std::size_t i = 0; i < size; ++i)
        path.push_back(static_cast<_char>(data[i]));
    path.push_back(0);

    static Variable* tree = [] {
        auto* root = new Variable(u"", Variable::kStruct);
        Variable& rows = root->GetOrAdd(u"rows", Variable::kStruct | Variable::kArrayFlag);
        rows.GetOrAdd(u"name", Variable::kString);
        rows.AddElements(3);
        root->GetOrAdd(u"a.b.c", Variable::kInt);
        Variable& list = root->GetOrAdd(u"list", Variable::kInt | Variable::kArrayFlag);
        list.AddElements(4);
        return root;
    }();

    Variable& found = tree->Find(path.data());
    (void)found.AsInt();
    Variable copy(*tree);
    Variable& added = copy.GetOrAdd(path.data(), Variable::kString);
    if (!added.IsSharedEmpty() && added.BaseTypeOf() == Variable::kString)
        added.SetString(path.data());
    if (!Variable::Empty().IsEmpty())
        __builtin_trap();
    return 0;
}
