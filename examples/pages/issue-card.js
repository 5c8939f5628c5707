// The office's whole workflow on one page: capture the employee's photo, shrink it to the
// site's 20 KB budget, save it with the record, and print the card with that photo on it.
//   lumbra run examples/pages/issue-card.js HOST PORT USER PASSWORD [KEY]
// Capture goes through the capture server's "Test Pattern" device, sized for the Photo field of
// the enrolment design Demo/Enrol: 3 x 4 inches, at 300 pixels per inch far above the budget,
// as a camera's photo is (see fennic-capture.js for what must be registered). The site files
// the saved photo as the employee's photo, which the print then fetches: the card shows the
// photo just captured. Data-save asks for the login through its own dialog.
if (args.length < 4) {
  throw new Error("usage: lumbra run examples/pages/issue-card.js HOST PORT USER PASSWORD [KEY]");
}
var host = args[0];
var port = args[1];
var user = args[2];
var password = args[3];
var key = args[4] || "E1002";
var MAX_BYTES = 20000;

// 1. Capture.
var fennic = new ActiveXObject("LUMBRA.Fennic.1");
fennic.ServerURL = host;
fennic.PORT = port;
fennic.UserID = user;
fennic.UserPassword = password;
fennic.FileName = key + ".jpg";
fennic.LinkName = "Demo/Enrol";
fennic.LinkField = "Photo";
fennic.Device = "Test Pattern";
var photo = fennic.DoACapture();
if (!photo) throw new Error("issue-card: nothing was captured");
print("issue-card: captured " + photo);

// 2. Shrink: best level first, 10 levels worse and 10 % smaller on every further pass.
var ds = new ActiveXObject("Tamsel.DownSize");
ds.ShowErrors(0);
var code = ds.DownSize(photo, MAX_BYTES, 10, 2, 10);
if (code != 1) throw new Error("issue-card: the photo does not fit " + MAX_BYTES + " bytes: " + ds.GetErrorString(code));
print("issue-card: shrunk to fit " + MAX_BYTES + " bytes (the original kept as " + photo + ".BAK)");

// 3. Save the record with its photo.
var save = new ActiveXObject("Quorra.DataSave");
save.ServerURL = host;
save.PORT = port;
save.AppPath = "/";
save.DLLVERSION = "/lumbra/SendData.asp";
save.FieldInfoList = "ID=" + key + "&NAME=Tomas Brenner&DEPT=Issuance";
save.SelectBlob("PHOTO", "EMPLOYEE", "front view", "", photo, "ID=" + key);
var answer = save.SendData();
save.CleanUpNoDelete();
if (answer != "SUCCESS") throw new Error("issue-card: the record was not saved: " + answer);
print("issue-card: saved: " + answer);

// 4. Print the card; the photo comes from the employee page, where the site filed it.
var ostrel = new ActiveXObject("OSTREL.OstrelCtrl.1");
ostrel.ServerURL = host;
ostrel.PORT = port;
ostrel.UserID = user;
ostrel.UserPassword = password;
ostrel.DLLVERSION = "/employee.asp";
ostrel.FieldInfoList = ["HEADER0_1=" + key, "TYPE=STAFF", "NAME=Tomas Brenner", "DEPT=Issuance"].join("\u00F0");
ostrel.DoAPrint();
print("issue-card: printed the card of " + key + ", photo from " + ostrel.UrlInfo);
