// libfennic.so: the module that registers and creates the capture control.
#include "capturectl/fennic_ctrl.h"
#include "platform/automation/component_module.h"

LUMBRA_COMPONENT_MODULE(lumbra::ComponentClass{
    .clsid = "{2B7E5D90-64A1-4C3F-9E28-7A0D3F1B5C81}",
    .prog_id = lumbra::capture::kFennicProgId,
    .version_independent_prog_id = "LUMBRA.Fennic",
    .description = "Fennic Control",
    .type_library = "{2B7E5D91-64A1-4C3F-9E28-7A0D3F1B5C81}",
    .type_library_version = "4.4",
    .type_library_name = "FENNICLib",
    .version = "4.4",
    .control = true,
    .create = &lumbra::Construct<lumbra::capture::COstrelCtrl>,
})
