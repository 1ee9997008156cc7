// Flags of screens with unfinished work. They are declared here, before any screen, because
// abrir reads them on every navigation; the screens that own them only assign them.
var lmPDVBusy = false;        // a sale is being registered at the point of sale
var lmPDVSearchTimer = null;  // the point of sale's pending product search
var lmPDVSearchSeq = 0;
var lmRBusy = false;          // a restaurant operation is under way
var lmOSBusy = false;         // a service order is being saved
var lmOSSeq = 0;              // advanced to drop late answers of the service-order screen
