// Captures a photo with Fennic and prints where it landed.
//   lumbra run examples/pages/fennic-capture.js HOST PORT [USER PASSWORD] [server|production]
// "server": through the capture server's "Test Pattern" device, sized for the Photo field of
// the card design Demo/Badge (needs libcaptureserver.so and libcarvix.so registered and the
// card-design projects folder set, see docs/fennic.md).
// "production": through the production application, the link found by the capture map's key
// DV10_CAMERA 1 in the site's fennic.ini.
var host = args[0] || "127.0.0.1";
var port = args[1] || "80";
var mode = args[4] || "server";

var fennic = new ActiveXObject("LUMBRA.Fennic.1");
fennic.ServerURL = host;
fennic.PORT = port;
if (args.length > 3) {
  fennic.UserID = args[2];
  fennic.UserPassword = args[3];
}
fennic.FileName = "photo1.jpg";
if (mode == "server") {
  fennic.LinkName = "Demo/Badge";
  fennic.LinkField = "Photo";
  fennic.Device = "Test Pattern";
} else {
  // With only the production application installed the page vouches for it.
  fennic.KXInstalled = true;
  fennic.DataViewID = "DV10";
  fennic.Device = "camera 1";
  fennic.LinkField = "PHOTO";
}
var path = fennic.DoACapture();
print("fennic-capture: " + (path ? path : "nothing captured") + " (device " + fennic.Device + ")");
