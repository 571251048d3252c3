// The family files of a catalog: where each family its table of contents lists is kept, for
// tools and hosts that work through a whole catalog.
//
// A family entry's file is FOLDER/FolderName/InternalName.xml, FOLDER being the catalog's own
// folder and FolderName the entry's folder (a relative path whose parts may be separated by "/" or
// "\"; none: the catalog's folder itself). The names come from the catalog, so an entry whose
// names would reach outside the catalog's folder ("..", an absolute folder, a separator in the
// internal name) gets no file but an error.
//
// A family is hidden when its entry says Hidden="true", or when every category that lists it is
// hidden or lies inside a hidden category. A family that no category lists is not hidden.
#pragma once

#include <string>
#include <vector>

#include "toc/Toc.h"

namespace partfam {

struct CatalogFamily {
    std::u16string internalName;
    std::string path;  // the family's file; empty when error says why there is none
    std::string error; // in UTF-8, for messages
    bool hidden = false;
};

// Every family of the table of contents, in the order of its family index (ascending internal
// name). `folder` is the catalog's folder ("" for the current one).
std::vector<CatalogFamily> CatalogFamilies(const CToc& toc, const std::string& folder);

} // namespace partfam
