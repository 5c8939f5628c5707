// One staff card through the print server, without preview, on the printer named: the page
// the print-server fault tests run. It prints PrintStatus and PrintOutcome for the test to read.
//   lumbra run one_card_page.js HOST PORT USER PASSWORD PRINTER
var PAIR = "\u00A9-\u00AE";
var GROUP = "\u00A9\u00AE-";

var ostrel = new ActiveXObject("OSTREL.OstrelCtrl.1");
ostrel.ServerURL = args[0];
ostrel.PORT = args[1];
ostrel.UserID = args[2];
ostrel.UserPassword = args[3];
ostrel.DefaultPrinter = args[4];
ostrel.GETBLOB = "/photo.asp";
ostrel.LinkName = "Staff/BADGE";
ostrel.FieldInfoList = ["TITLE=Korvel Staff Badge", "SURNAME=Brenner", "GIVEN=Tomas", "EMPNO=1002"].join(PAIR) +
    GROUP + ["TABLEID=EMPLOYEE", "COLUMN=PHOTO", "WHERE=ID=1002", "LINKFIELDNAME=Photo"].join(PAIR);
ostrel.DoAPrint();
print("PrintStatus " + ostrel.PrintStatus);
var outcome = "";
try {
  outcome = ostrel.PrintOutcome;
} catch (e) {
  // A control without PrintOutcome: the test then fails on what it reads, not here.
}
print("PrintOutcome " + outcome);
