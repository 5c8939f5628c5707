// Shrinks a picture until it fits a byte budget, as a page does before it posts a photo: Tamsel
// recompresses it to JPEG pass after pass. The JPEG replaces the picture (or is written beside
// it as NAME.JPG) and the original is kept as NAME.BAK.
//   lumbra run examples/pages/tamsel-downsize.js PICTURE MAX_BYTES
if (args.length < 2) {
  throw new Error("usage: lumbra run examples/pages/tamsel-downsize.js PICTURE MAX_BYTES");
}
var picture = args[0];
var maxBytes = parseInt(args[1], 10);

var ds = new ActiveXObject("Tamsel.DownSize");
ds.ShowErrors(0);  // no message boxes: the page reads the code and shows what it wants
try {
  // Start at the best level (2), raise it by 10 on every pass, shrink by 10 % from the second.
  var code = ds.DownSize(picture, maxBytes, 10, 2, 10);
  print("tamsel-downsize: " + code + " " + (code == 1 ? "fits in " + maxBytes + " bytes" : ds.GetErrorString(code)));
} catch (e) {
  // No file matches the name: the call itself fails, with -9998.
  print("tamsel-downsize: " + e.number + " " + e.description);
}
