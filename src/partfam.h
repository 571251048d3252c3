// partfam: families of parametric parts. The one header a host includes.
#pragma once

// Foundation
#include "platform/Files.h"
#include "platform/Locale.h"
#include "text/Numbers.h"
#include "text/Text.h"
#include "text/Utf.h"
#include "util/DataTypes.h"
#include "util/RangeParser.h"
#include "util/StringMapTo.h"
#include "util/StringUtil.h"

// Documents
#include "xml/DocumentText.h"
#include "xml/XMLParser.h"

// Families, their tables and their evaluation
#include "cache/CachedTable.h"
#include "cache/ValueStore.h"
#include "expr/DefaultEvaluatorProvider.h"
#include "expr/EvaluatorProvider.h"
#include "family/EncapFamily.h"
#include "family/FamilyFiles.h"
#include "family/FamilyPropType.h"
#include "mapping/EncapFamilyColRavikData.h"
#include "mapping/EncapFamilyMapping.h"
#include "mapping/EncapFamilyTemplate.h"
#include "mapping/EncapFamilyTemplateParameter.h"
#include "mapping/EncapMemberColToParam.h"
#include "mapping/EncapMemberColToTemplate.h"
#include "table/EncapFamilyColumn.h"
#include "table/EncapFamilyRow.h"
#include "table/EncapFamilyTable.h"
#include "table/TableEvaluator.h"

// Catalog
#include "toc/CatalogFamilies.h"
#include "toc/Toc.h"
#include "toc/TocCategory.h"
#include "toc/TocFamily.h"

// Icons and bitmaps
#include "icons/Dib.h"
#include "icons/Icons.h"
#include "platform/Clipboard.h"
#include "platform/IconHandle.h"
#include "platform/MessageSink.h"
#include "platform/ModuleResources.h"
#include "platform/Raster.h"

// Tables in and out: CSV and XLSX, standard-part libraries
#include "interchange/BoltsImport.h"
#include "interchange/Csv.h"
#include "interchange/TableInterchange.h"
