// A navigation delegate whose decision handler takes the wrong type: WebKit
// would call it with a WKNavigationActionPolicy.
#import <WebKit/WebKit.h>

@interface Decider : NSObject <WKNavigationDelegate>
@end

@implementation Decider
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
#ifdef QUORVELIN_FAULT_FIXED
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
#else
                    decisionHandler:(void (^)(BOOL))decisionHandler {
#endif
    decisionHandler(WKNavigationActionPolicyCancel);
}
@end
