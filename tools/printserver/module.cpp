// libprintsrv.so: the print server's automation classes, a thin layer over CUPS.
#include "data_input.h"
#include "job_manager.h"
#include "outside_component.h"
#include "printer_selector.h"

namespace {

lumbra::ComponentClass PrintServerClass(const lumbra::outside::ClassIdentity& identity, const char* description,
                                        std::function<lumbra::ObjectRef(lumbra::Services&)> create) {
  return lumbra::outside::OutsideComponent(identity, description, lumbra::outside::kPrintServerTypeLibrary,
                                           "Print Server 1.0 Type Library", std::move(create));
}

}  // namespace

LUMBRA_COMPONENT_MODULE(
    PrintServerClass(lumbra::outside::kDataInput, "Print Server Data Input",
                     &lumbra::Construct<lumbra::printsrv::DataInput>),
    PrintServerClass(lumbra::outside::kJobManager, "Print Server Job Manager",
                     &lumbra::Construct<lumbra::printsrv::JobManager>),
    PrintServerClass(lumbra::outside::kPrinterSelector, "Print Server Printer Selector",
                     &lumbra::Construct<lumbra::printsrv::PrinterSelector>))
