// Batch print through the print server: three staff cards, each previewed and confirmed, then
// sent as one print job each. The card design is the site's project Staff (card BADGE), which
// the control fetches into the card-design projects folder before every job. With the
// registry's CardCompletionStatusOn set, the control waits for each job and PrintStatus tells
// whether the last one printed.
//   lumbra run examples/pages/ostrel-printserver.js HOST PORT [USER PASSWORD [PRINTER]]
var host = args[0] || "127.0.0.1";
var port = args[1] || "80";

// Separators of the batch layout (Windows-1252 bytes A9 2D AE, A9 AE 2D, and the record mark).
var PAIR = "\u00A9-\u00AE";
var GROUP = "\u00A9\u00AE-";
var RECORD = "<&KVPrintRecSep>";

function pairs(map) {
  var out = [];
  for (var name in map) out.push(name + "=" + map[name]);
  return out.join(PAIR);
}

var people = [
  { id: "1001", surname: "Lindqvist", given: "Ana", dept: "Records", street: "4 Harbour Lane", flat: "Flat 2", town: "Norrvik" },
  { id: "1002", surname: "Brenner", given: "Tomas", dept: "Issuance", street: "17 Mill Road", flat: "", town: "Ostby" },
  { id: "1003", surname: "Okonjo", given: "Mira", dept: "Front Desk", street: "9 Station Row", flat: "Unit 5", town: "Norrvik" }
];

var records = [];
for (var i = 0; i < people.length; ++i) {
  var p = people[i];
  // A multi-part field's parts are NAME:PART; the older NAME;PART form is read too.
  // Every text field of the design is filled, with "" for one the record lacks: the title too.
  var fields = { TITLE: "Korvel Staff Badge", SURNAME: p.surname, GIVEN: p.given, EMPNO: p.id, DEPARTMENT: p.dept,
                 "ADDR:LINE1": p.street, "ADDR;LINE2": p.flat, "ADDR:TOWN": p.town };
  var photo = { TABLEID: "EMPLOYEE", COLUMN: "PHOTO", WHERE: "ID=" + p.id, LINKFIELDNAME: "Photo" };
  records.push(pairs(fields) + GROUP + pairs(photo));
}

var ostrel = new ActiveXObject("OSTREL.OstrelCtrl.1");
ostrel.ServerURL = host;
ostrel.PORT = port;
if (args.length > 3) {
  ostrel.UserID = args[2];
  ostrel.UserPassword = args[3];
}
if (args.length > 4) ostrel.DefaultPrinter = args[4];
ostrel.GETBLOB = "/photo.asp";
// Project "Staff", card design "BADGE".
ostrel.LinkName = "Staff/BADGE";
ostrel.PrintPreview = true;
ostrel.FieldInfoList = records.join(RECORD);

print("print server: printing " + people.length + " cards with preview");
ostrel.DoAPrint();
print("print server: done; PrintStatus " + ostrel.PrintStatus + ", FieldInfoList \"" + ostrel.FieldInfoList + "\"");
